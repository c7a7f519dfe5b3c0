#include "storage/json_text.hpp"

#include "quarvel/base/json_record.hpp"
#include "quarvel/base/utf8.hpp"

namespace quarvel::storage_json {

// Stored texts come from our own writer; anything nested deeper than this was
// not, and is refused before it can exhaust the stack.
constexpr size_t kMaxDepth = 128;

Result<nlohmann::json> parse(std::string_view text) {
  quarvel::json::TextReader r(text);
  QV_TRY(value, quarvel::json::read_value(r, kMaxDepth));
  QV_CHECK(r.end());
  return value;
}

nlohmann::json parse_or_null(std::string_view text) {
  auto v = parse(text);
  return v ? std::move(*v) : nlohmann::json();
}

Result<std::string> dump(const nlohmann::json& value) { return quarvel::json::dump(value); }

nlohmann::json string_value(std::string text) {
  if (is_valid_utf8(text)) return nlohmann::json(std::move(text));
  return nlohmann::json(utf8_lossy(text));
}

}  // namespace quarvel::storage_json
