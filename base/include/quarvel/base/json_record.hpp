#pragma once
// Reading records: one driver for the object form (keys in any order, unknown
// keys skipped, duplicates refused in text) and the positional form (fields by
// index), over a JSON text or a JSON value. A record supplies its schema and one
// function that reads field i from either source.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "quarvel/base/json.hpp"

namespace quarvel::json {

class RecordSchema {
 public:
  // `name`: the record's name as error texts show it ("Pipeline");
  // `keys`: the fields in declared order (at most 64);
  // `required`: the keys the object form must hold; positional arrays shorter
  // than `min_elements` fail with "invalid length".
  RecordSchema(std::string_view name, std::initializer_list<std::string_view> keys,
               std::initializer_list<std::string_view> required, size_t min_elements);

  // The field index of a key, or -1.
  int index_of(std::string_view key) const {
    auto it = std::lower_bound(sorted_.begin(), sorted_.end(), key,
                               [](const auto& e, std::string_view k) { return e.first < k; });
    return it != sorted_.end() && it->first == key ? it->second : -1;
  }
  size_t size() const { return keys_.size(); }
  std::string_view key(size_t i) const { return keys_[i]; }
  const std::string& expected() const { return expected_; }       // "struct X"
  const std::string& expected_length() const { return length_; }  // "struct X with N elements"
  uint64_t required() const { return required_; }
  size_t min_elements() const { return min_elements_; }

 private:
  std::vector<std::string_view> keys_;
  std::vector<std::pair<std::string_view, int>> sorted_;
  std::string expected_, length_;
  uint64_t required_ = 0;
  size_t min_elements_ = 0;
};

// Reads a record at the reader's position into `rec` (which holds the
// defaults). read_field(TextReader&, Rec&, size_t index) -> Status.
template <class Rec, class ReadField>
Result<Rec> read_record(TextReader& r, const RecordSchema& schema, Rec rec, ReadField&& read_field) {
  int b = r.peek_byte();
  if (b == '[') {
    QV_CHECK(r.begin_array(schema.expected()));
    size_t n = 0;
    for (; n < schema.size(); ++n) {
      QV_TRY(more, r.next_element());
      if (!more) break;
      QV_CHECK(read_field(r, rec, n));
    }
    QV_CHECK(r.end_array());
    if (n < schema.min_elements())
      return fail(invalid_length_text(n, schema.expected_length()) + r.position_suffix(r.offset()));
    return rec;
  }
  if (b == '{') {
    QV_CHECK(r.begin_object(schema.expected()));
    uint64_t seen = 0;
    std::string scratch;
    for (;;) {
      QV_TRY(key, r.next_key(scratch));
      if (!key) break;
      int i = schema.index_of(*key);
      if (i < 0) {
        QV_CHECK(r.colon());
        QV_CHECK(r.skip_value());
        continue;
      }
      const uint64_t bit = uint64_t{1} << i;
      if (seen & bit) return fail(r.error_after_space(duplicate_field_text(schema.key(i))));
      seen |= bit;
      QV_CHECK(r.colon());
      QV_CHECK(read_field(r, rec, static_cast<size_t>(i)));
    }
    QV_CHECK(r.end_object());
    if (uint64_t missing = schema.required() & ~seen)
      return fail(missing_field_text(schema.key(std::countr_zero(missing))) + r.position_suffix(r.offset()));
    return rec;
  }
  if (b == -1) return fail(r.error_at_next("EOF while parsing a value"));
  return fail(r.invalid_type(schema.expected()));
}

// The same over a JSON value: members visited in the value's key order,
// errors without position. read_field(const nlohmann::json&, Rec&, size_t) -> Status.
template <class Rec, class ReadField>
Result<Rec> read_record(const nlohmann::json& v, const RecordSchema& schema, Rec rec, ReadField&& read_field) {
  if (v.is_array()) {
    const size_t n = v.size();
    for (size_t i = 0; i < n && i < schema.size(); ++i) QV_CHECK(read_field(v[i], rec, i));
    if (n < schema.min_elements()) return fail(invalid_length_text(n, schema.expected_length()));
    if (n > schema.size()) return fail(invalid_length_text(n, "fewer elements in array"));
    return rec;
  }
  if (v.is_object()) {
    uint64_t seen = 0;
    for (auto it = v.begin(); it != v.end(); ++it) {
      int i = schema.index_of(it.key());
      if (i < 0) continue;
      seen |= uint64_t{1} << i;
      QV_CHECK(read_field(it.value(), rec, static_cast<size_t>(i)));
    }
    if (uint64_t missing = schema.required() & ~seen)
      return fail(missing_field_text(schema.key(std::countr_zero(missing))));
    return rec;
  }
  return fail(invalid_type_text(describe(v), schema.expected()));
}

// ---------------------------------------------------------------- fields from a JSON value

Result<std::string_view> value_string(const nlohmann::json& v, std::string_view expected = "a string");
Result<bool> value_bool(const nlohmann::json& v, std::string_view expected = "a boolean");
Result<uint64_t> value_unsigned(const nlohmann::json& v, uint64_t max, std::string_view expected);
Result<int64_t> value_signed(const nlohmann::json& v, int64_t min, int64_t max, std::string_view expected);
Result<double> value_f64(const nlohmann::json& v, std::string_view expected = "f64");
// A number beyond the 32-bit range (or not finite) fails as an invalid value.
Result<float> value_f32(const nlohmann::json& v, std::string_view expected = "f32");

// ---------------------------------------------------------------- field types shared by records

// Overloads by field type for both sources, for use in read_field functions.
Status read_field(TextReader& r, std::string& out);
Status read_field(TextReader& r, std::optional<std::string>& out);  // null = none
Status read_field(TextReader& r, bool& out);
Status read_field(TextReader& r, uint8_t& out);
Status read_field(TextReader& r, uint16_t& out);
Status read_field(TextReader& r, uint32_t& out);
Status read_field(TextReader& r, uint64_t& out);
Status read_field(TextReader& r, int32_t& out);
// A number beyond the 32-bit range fails as an invalid value that names `key`.
Status read_field(TextReader& r, float& out, std::string_view key = {});
Status read_field(TextReader& r, std::vector<std::string>& out);
Status read_field(TextReader& r, std::vector<std::pair<std::string, std::string>>& out);

Status read_field(const nlohmann::json& v, std::string& out);
Status read_field(const nlohmann::json& v, std::optional<std::string>& out);
Status read_field(const nlohmann::json& v, bool& out);
Status read_field(const nlohmann::json& v, uint8_t& out);
Status read_field(const nlohmann::json& v, uint16_t& out);
Status read_field(const nlohmann::json& v, uint32_t& out);
Status read_field(const nlohmann::json& v, uint64_t& out);
Status read_field(const nlohmann::json& v, int32_t& out);
Status read_field(const nlohmann::json& v, float& out, std::string_view key = {});
Status read_field(const nlohmann::json& v, std::vector<std::string>& out);
Status read_field(const nlohmann::json& v, std::vector<std::pair<std::string, std::string>>& out);

// One JSON value of any kind. `levels`: how many arrays and objects may be open
// at once inside it; opening one more fails with "recursion limit exceeded".
// A key repeated in one object keeps its last value.
Result<nlohmann::json> read_value(TextReader& r, size_t levels);

// A whole text holding one record: whitespace may surround it, nothing else.
template <class Rec, class Read>
Result<Rec> read_whole_text(std::string_view text, Read&& read) {
  TextReader r(text);
  QV_TRY(rec, read(r));
  QV_CHECK(r.end());
  return rec;
}

}  // namespace quarvel::json
