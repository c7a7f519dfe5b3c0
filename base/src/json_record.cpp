/*
 * Turns JSON input into typed record fields, either straight from a streaming TextReader or from
 * an already parsed nlohmann::json value. The value_* functions check one nlohmann::json against a
 * kind and a range and word any refusal through invalid_type_text or invalid_value_text. The
 * value-based read_field overloads build on them, while the text overloads call the reader's own
 * read_* methods. Both families share unsigned_field, f32_expected and kPair, so the two paths
 * name the same expectations. read_value rebuilds a value of any kind from text under a nesting
 * budget, and RecordSchema precomputes a key table, a required-key mask and messages for one
 * record type.
 */
#include "quarvel/base/json_record.hpp"

#include <charconv>
#include <cmath>

namespace quarvel::json {

RecordSchema::RecordSchema(std::string_view name, std::initializer_list<std::string_view> keys,
                           std::initializer_list<std::string_view> required, size_t min_elements)
    : keys_(keys), min_elements_(min_elements) {
  // Each key is paired with its position in declaration order, so after sorting the table still
  // maps a name back to its original index.
  for (size_t i = 0; i < keys_.size(); ++i) sorted_.emplace_back(keys_[i], static_cast<int>(i));
  // The table is filled and sorted before any required key is looked up through index_of below.
  std::sort(sorted_.begin(), sorted_.end());
  // Each required key sets the bit at its index, so a required key's index must stay below 64 for
  // the shift to be defined.
  for (auto k : required) required_ |= uint64_t{1} << index_of(k);
  expected_ = "struct " + std::string(name);
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, keys_.size());
  // For name "Point" and keys {x, y, z} this gives "struct Point" and "struct Point with 3
  // elements"; 24 bytes hold any size_t in decimal.
  length_ = expected_ + " with " + std::string(buf, r.ptr) + " elements";
}

// ---------------------------------------------------------------- JSON values

Result<std::string_view> value_string(const nlohmann::json& v, std::string_view expected) {
  if (v.is_string()) return std::string_view(v.get_ref<const std::string&>());
  return fail(invalid_type_text(describe(v), expected));
}

Result<bool> value_bool(const nlohmann::json& v, std::string_view expected) {
  if (v.is_boolean()) return v.get<bool>();
  return fail(invalid_type_text(describe(v), expected));
}

Result<uint64_t> value_unsigned(const nlohmann::json& v, uint64_t max, std::string_view expected) {
  // A non-negative signed value is accepted as well, so 5 parsed as signed and 5 parsed as
  // unsigned are read alike.
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0)) {
    uint64_t u = v.get<uint64_t>();
    if (u <= max) return u;
    return fail(invalid_value_text(describe(v), expected));
  }
  // With max 255, -1 and 300 are refused as invalid values, while 1.5 or "7" are refused as
  // invalid types.
  if (v.is_number_integer()) return fail(invalid_value_text(describe(v), expected));
  return fail(invalid_type_text(describe(v), expected));
}

Result<int64_t> value_signed(const nlohmann::json& v, int64_t min, int64_t max, std::string_view expected) {
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    // For i32, 3000000000 arrives unsigned, exceeds max and is refused as an invalid value rather
    // than a wrong type.
    if (u <= static_cast<uint64_t>(max)) return static_cast<int64_t>(u);
    return fail(invalid_value_text(describe(v), expected));
  }
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    if (i >= min && i <= max) return i;
    return fail(invalid_value_text(describe(v), expected));
  }
  return fail(invalid_type_text(describe(v), expected));
}

Result<double> value_f64(const nlohmann::json& v, std::string_view expected) {
  // Integers are widened to double, so unsigned values above 2^53 may round.
  if (v.is_number_unsigned()) return static_cast<double>(v.get<uint64_t>());
  if (v.is_number_integer()) return static_cast<double>(v.get<int64_t>());
  if (v.is_number_float()) return v.get<double>();
  return fail(invalid_type_text(describe(v), expected));
}

Result<float> value_f32(const nlohmann::json& v, std::string_view expected) {
  if (v.is_number_unsigned()) return static_cast<float>(v.get<uint64_t>());
  if (v.is_number_integer()) return static_cast<float>(v.get<int64_t>());
  if (v.is_number_float()) {
    // A float literal is refused when nearest_f32 gives no result; integers skip that check and
    // are converted directly.
    if (auto f = nearest_f32(v.get<double>())) return *f;
    return fail(invalid_value_text(describe(v), expected));
  }
  return fail(invalid_type_text(describe(v), expected));
}

// ---------------------------------------------------------------- field types, text

namespace {

template <class T>
Status unsigned_field(TextReader& r, T& out, std::string_view expected) {
  // The bound is T's own maximum, so the narrowing cast below cannot lose bits.
  QV_TRY(v, r.read_unsigned(std::numeric_limits<T>::max(), expected));
  out = static_cast<T>(v);
  return {};
}

template <class T>
Status unsigned_field(const nlohmann::json& j, T& out, std::string_view expected) {
  QV_TRY(v, value_unsigned(j, std::numeric_limits<T>::max(), expected));
  out = static_cast<T>(v);
  return {};
}

constexpr std::string_view kPair = "a tuple of size 2";

// A sequence in the text, each element read by `element(T&)`.
template <class T, class Element>
Status read_sequence(TextReader& r, std::vector<T>& out, Element&& element) {
  // out is cleared before reading, and elements are pushed as they arrive, so on a failure out
  // keeps the elements read so far.
  QV_CHECK(r.begin_array("a sequence"));
  out.clear();
  for (;;) {
    QV_TRY(more, r.next_element());
    if (!more) break;
    T value;
    QV_CHECK(element(value));
    out.push_back(std::move(value));
  }
  return r.end_array();
}

}  // namespace

Status read_field(TextReader& r, std::string& out) {
  std::string scratch;
  // assign copies the returned view into out while scratch is still alive.
  QV_TRY(v, r.read_string(scratch));
  out.assign(v);
  return {};
}

Status read_field(TextReader& r, std::optional<std::string>& out) {
  // Only the next byte decides null; anything else goes to the string read, which words its own
  // error for, say, a number.
  if (r.peek_byte() == 'n') {
    QV_CHECK(r.read_null());
    out.reset();
    return {};
  }
  std::string s;
  QV_CHECK(read_field(r, s));
  out = std::move(s);
  return {};
}

Status read_field(TextReader& r, bool& out) {
  QV_TRY(v, r.read_bool());
  out = v;
  return {};
}

Status read_field(TextReader& r, uint8_t& out) { return unsigned_field(r, out, "u8"); }
Status read_field(TextReader& r, uint16_t& out) { return unsigned_field(r, out, "u16"); }
Status read_field(TextReader& r, uint32_t& out) { return unsigned_field(r, out, "u32"); }
Status read_field(TextReader& r, uint64_t& out) { return unsigned_field(r, out, "u64"); }

Status read_field(TextReader& r, int32_t& out) {
  QV_TRY(v, r.read_signed(INT32_MIN, INT32_MAX, "i32"));
  out = static_cast<int32_t>(v);
  return {};
}

namespace {
// What a float field expects, named in the refusal of a number beyond f32.
std::string f32_expected(std::string_view key) {
  // Key "scale" gives "f32 for field `scale`"; an empty key gives plain "f32".
  return key.empty() ? std::string("f32") : "f32 for field `" + std::string(key) + "`";
}
}  // namespace

Status read_field(TextReader& r, float& out, std::string_view key) {
  // Every other error keeps the reader's own words.
  QV_TRY(n, r.read_number("f32"));
  auto f = nearest_f32(n);
  // The refusal carries the reader's position suffix so text errors point into the input.
  if (!f) return fail(invalid_value_text(describe(n), f32_expected(key)) + r.position_suffix(r.offset()));
  out = *f;
  return {};
}

Status read_field(TextReader& r, std::vector<std::string>& out) {
  std::string scratch;
  // One scratch buffer is shared by every element read; each value copies out of the returned
  // view.
  return read_sequence(r, out, [&](std::string& value) -> Status {
    QV_TRY(s, r.read_string(scratch));
    value.assign(s);
    return {};
  });
}

Status read_field(TextReader& r, std::vector<std::pair<std::string, std::string>>& out) {
  std::string scratch;
  return read_sequence(r, out, [&](std::pair<std::string, std::string>& pair) -> Status {
    QV_CHECK(r.begin_array(kPair));
    for (size_t k = 0; k < 2; ++k) {
      QV_TRY(has, r.next_element());
      // The closing bracket is consumed first, then the count of strings read is reported: ["a"]
      // gives length 1. Any further element after two is left to end_array.
      if (!has) {
        QV_CHECK(r.end_array());
        return fail(invalid_length_text(k, kPair) + r.position_suffix(r.offset()));
      }
      QV_TRY(s, r.read_string(scratch));
      (k == 0 ? pair.first : pair.second).assign(s);
    }
    return r.end_array();
  });
}

// ---------------------------------------------------------------- field types, values

Status read_field(const nlohmann::json& j, std::string& out) {
  QV_TRY(v, value_string(j));
  out.assign(v);
  return {};
}

Status read_field(const nlohmann::json& j, std::optional<std::string>& out) {
  if (j.is_null()) {
    out.reset();
    return {};
  }
  // As in the text path, only null means absent; any other non-string is a type error.
  QV_TRY(v, value_string(j));
  out = std::string(v);
  return {};
}

Status read_field(const nlohmann::json& j, bool& out) {
  QV_TRY(v, value_bool(j));
  out = v;
  return {};
}

Status read_field(const nlohmann::json& j, uint8_t& out) { return unsigned_field(j, out, "u8"); }
Status read_field(const nlohmann::json& j, uint16_t& out) { return unsigned_field(j, out, "u16"); }
Status read_field(const nlohmann::json& j, uint32_t& out) { return unsigned_field(j, out, "u32"); }
Status read_field(const nlohmann::json& j, uint64_t& out) { return unsigned_field(j, out, "u64"); }

Status read_field(const nlohmann::json& j, int32_t& out) {
  QV_TRY(v, value_signed(j, INT32_MIN, INT32_MAX, "i32"));
  out = static_cast<int32_t>(v);
  return {};
}

Status read_field(const nlohmann::json& j, float& out, std::string_view key) {
  // This check comes before value_f32 so that the refusal names the field; value_f32 would only
  // use its default expectation.
  if (j.is_number_float() && !nearest_f32(j.get<double>()))
    return fail(invalid_value_text(describe(j), f32_expected(key)));
  QV_TRY(v, value_f32(j));
  out = v;
  return {};
}

Status read_field(const nlohmann::json& j, std::vector<std::string>& out) {
  if (!j.is_array()) return fail(invalid_type_text(describe(j), "a sequence"));
  // Unlike the text path, out is assigned only after every element passes, so a failure leaves it
  // untouched.
  std::vector<std::string> list;
  list.reserve(j.size());
  for (const auto& e : j) {
    QV_TRY(s, value_string(e));
    list.emplace_back(s);
  }
  out = std::move(list);
  return {};
}

Status read_field(const nlohmann::json& j, std::vector<std::pair<std::string, std::string>>& out) {
  if (!j.is_array()) return fail(invalid_type_text(describe(j), "a sequence"));
  std::vector<std::pair<std::string, std::string>> list;
  list.reserve(j.size());
  for (const auto& e : j) {
    if (!e.is_array()) return fail(invalid_type_text(describe(e), kPair));
    std::pair<std::string, std::string> pair;
    // The first two elements are read as strings before the length is checked, so ["a", 1] is a
    // type error and ["a"] a length error of 1.
    for (size_t k = 0; k < 2 && k < e.size(); ++k) {
      QV_TRY(s, value_string(e[k]));
      (k == 0 ? pair.first : pair.second).assign(s);
    }
    if (e.size() < 2) return fail(invalid_length_text(e.size(), kPair));
    // ["a","b","c"] is refused with length 3 against "fewer elements in array".
    if (e.size() > 2) return fail(invalid_length_text(e.size(), "fewer elements in array"));
    list.push_back(std::move(pair));
  }
  out = std::move(list);
  return {};
}

// ---------------------------------------------------------------- values of any kind

Result<nlohmann::json> read_value(TextReader& r, size_t levels) {
  // levels is the remaining nesting budget: scalars never consume it, and each array or object
  // spends one. With levels 1, [1,2] is read but [[1]] fails at the inner bracket.
  constexpr std::string_view kAny = "any valid JSON value";
  switch (r.peek_kind()) {
    case Kind::Null:
      QV_CHECK(r.read_null(kAny));
      return nlohmann::json();
    case Kind::Bool: {
      QV_TRY(b, r.read_bool(kAny));
      return nlohmann::json(b);
    }
    case Kind::Number: {
      QV_TRY(n, r.read_number(kAny));
      switch (n.type) {
        case Number::U64:
          return nlohmann::json(n.u);
        case Number::I64:
          return nlohmann::json(n.i);
        case Number::F64:
          return nlohmann::json(n.f);
      }
      // Reached only if n.type holds none of the listed enumerators.
      return nlohmann::json(n.f);
    }
    case Kind::String: {
      QV_TRY(s, r.read_string(kAny));
      return nlohmann::json(std::move(s));
    }
    case Kind::Array: {
      if (levels == 0) return fail(r.error_at_next("recursion limit exceeded"));
      QV_CHECK(r.begin_array(kAny));
      nlohmann::json a = nlohmann::json::array();
      for (;;) {
        QV_TRY(more, r.next_element());
        if (!more) break;
        QV_TRY(v, read_value(r, levels - 1));
        a.push_back(std::move(v));
      }
      QV_CHECK(r.end_array());
      return a;
    }
    case Kind::Object: {
      if (levels == 0) return fail(r.error_at_next("recursion limit exceeded"));
      QV_CHECK(r.begin_object(kAny));
      nlohmann::json o = nlohmann::json::object();
      std::string scratch;
      for (;;) {
        QV_TRY(key, r.next_key(scratch));
        if (!key) break;
        // The key is copied into its own string before the colon and value are read.
        std::string name(*key);
        QV_CHECK(r.colon());
        QV_TRY(v, read_value(r, levels - 1));
        // A repeated key overwrites the earlier value, so the last occurrence wins.
        o[std::move(name)] = std::move(v);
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

}  // namespace quarvel::json
