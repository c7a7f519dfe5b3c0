#include "storage/json_text.hpp"

#include "quarvel/base/json.hpp"
#include "quarvel/base/utf8.hpp"

namespace quarvel::storage_json {
namespace {

using quarvel::json::Kind;
using quarvel::json::TextReader;

// Stored texts come from our own writer; anything nested deeper than this was
// not, and is refused before it can exhaust the stack.
constexpr int kMaxDepth = 128;

Result<nlohmann::json> read_value(TextReader& r, int depth) {
  switch (r.peek_kind()) {
    case Kind::Null:
      QV_CHECK(r.read_null("any valid JSON value"));
      return nlohmann::json();
    case Kind::Bool: {
      QV_TRY(b, r.read_bool("any valid JSON value"));
      return nlohmann::json(b);
    }
    case Kind::Number: {
      QV_TRY(n, r.read_number("any valid JSON value"));
      switch (n.type) {
        case quarvel::json::Number::U64: return nlohmann::json(n.u);
        case quarvel::json::Number::I64: return nlohmann::json(n.i);
        case quarvel::json::Number::F64: return nlohmann::json(n.f);
      }
      return nlohmann::json(n.f);
    }
    case Kind::String: {
      QV_TRY(s, r.read_string("any valid JSON value"));
      return nlohmann::json(std::move(s));
    }
    case Kind::Array: {
      if (depth >= kMaxDepth) return fail(r.error_at_next("recursion limit exceeded"));
      QV_CHECK(r.begin_array("any valid JSON value"));
      nlohmann::json a = nlohmann::json::array();
      for (;;) {
        QV_TRY(more, r.next_element());
        if (!more) break;
        QV_TRY(v, read_value(r, depth + 1));
        a.push_back(std::move(v));
      }
      QV_CHECK(r.end_array());
      return a;
    }
    case Kind::Object: {
      if (depth >= kMaxDepth) return fail(r.error_at_next("recursion limit exceeded"));
      QV_CHECK(r.begin_object("any valid JSON value"));
      nlohmann::json o = nlohmann::json::object();
      std::string scratch;
      for (;;) {
        QV_TRY(key, r.next_key(scratch));
        if (!key) break;
        std::string name(*key);
        QV_CHECK(r.colon());
        QV_TRY(v, read_value(r, depth + 1));
        o[std::move(name)] = std::move(v);  // a repeated key keeps its last value
      }
      QV_CHECK(r.end_object());
      return o;
    }
    case Kind::End:
    case Kind::Other:
      break;
  }
  // Not the start of a value: the reader words the syntax error.
  QV_CHECK(r.skip_value());
  return fail(r.error_here("expected value"));
}

}  // namespace

Result<nlohmann::json> parse(std::string_view text) {
  TextReader r(text);
  QV_TRY(value, read_value(r, 0));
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
