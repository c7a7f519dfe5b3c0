#include "storage/json_text.hpp"

#include "quarvel/base/json.hpp"
#include "quarvel/base/utf8.hpp"

namespace quarvel::storage_json {

Result<nlohmann::json> parse(std::string_view text) {
  try {
    return nlohmann::json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return fail(e.what());
  }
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
