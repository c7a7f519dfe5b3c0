#pragma once
// The JSON layer: a compact declared-order text writer, a text form of JSON
// values with sorted keys, and a streaming text reader whose errors carry the
// system's wording and " at line L column C". nlohmann::json is the value type.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "quarvel/base/result.hpp"

namespace quarvel::json {

// ---------------------------------------------------------------- numbers

// Shortest decimal that reads back as the same value, with ".0" on integral
// values and exponents like "1e-7" / "1.5e20": fixed notation for
// 1e-6 <= |x| < 1e13 (f32) and 1e-5 <= |x| < 1e16 (f64). Finite values only.
void append_f32(std::string& out, float value);
void append_f64(std::string& out, double value);
std::string format_f32(float value);
std::string format_f64(double value);

// A 32-bit float as a JSON value: the double of its exact value, null when not finite.
nlohmann::json f32_value(float value);

// ---------------------------------------------------------------- writing

// Appends `s` as a JSON string: quote, backslash and control characters escaped,
// everything else as UTF-8 bytes (invalid sequences become U+FFFD).
void append_string(std::string& out, std::string_view s);

// Compact text in the order the caller writes it. Commas are placed by the
// writer: key() adds one unless it opens the object, values inside arrays
// likewise, so a record can be written as a member of an object being written.
class TextWriter {
 public:
  TextWriter() : out_(&own_) {}
  // Appends to `out`, which must outlive the writer.
  explicit TextWriter(std::string& out) : out_(&out) {}
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

  void begin_object() {
    before_value();
    out_->push_back('{');
    comma_ = false;
  }
  void end_object() {
    out_->push_back('}');
    comma_ = true;
  }
  void begin_array() {
    before_value();
    out_->push_back('[');
    comma_ = false;
  }
  void end_array() {
    out_->push_back(']');
    comma_ = true;
  }
  // A member name; the next call writes its value.
  void key(std::string_view name);

  void null() {
    before_value();
    out_->append("null");
  }
  void boolean(bool v) {
    before_value();
    out_->append(v ? "true" : "false");
  }
  void u64(uint64_t v);
  void i64(int64_t v);
  void f32(float v);   // shortest f32 form; null when not finite
  void f64(double v);  // shortest f64 form; null when not finite
  void string(std::string_view s) {
    before_value();
    append_string(*out_, s);
  }
  void optional_string(const std::optional<std::string>& s) {
    if (s)
      string(*s);
    else
      null();
  }
  void strings(const std::vector<std::string>& list);
  // A value already in JSON text form.
  void raw(std::string_view json_text) {
    before_value();
    out_->append(json_text);
  }

  const std::string& str() const { return *out_; }
  std::string take() { return std::move(*out_); }

 private:
  void before_value() {
    if (comma_) out_->push_back(',');
    comma_ = true;
  }
  std::string* out_;
  std::string own_;
  bool comma_ = false;
};

// The compact text of a JSON value: object keys in the value's (ascending
// byte) order, floats in the shortest f64 form, non-finite floats as null.
// Never throws, whatever the nesting depth or the strings' bytes.
std::string dump(const nlohmann::json& value);
void dump_to(std::string& out, const nlohmann::json& value);

// ---------------------------------------------------------------- reading

// What a value looks like from its first byte (after whitespace).
enum class Kind { End, Null, Bool, Number, String, Array, Object, Other };

// A number as the reader classifies it: a non-negative integer, a negative
// integer, or anything with a fraction or exponent (also -0 and integers that
// do not fit 64 bits).
struct Number {
  enum Type { U64, I64, F64 } type = U64;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
};

// "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"",
// "sequence", "map": the found-value words of type errors.
std::string describe(const Number& n);
// The nearest 32-bit float to a number, or nothing when that lies beyond the
// 32-bit range (it would round to infinity).
std::optional<float> nearest_f32(const Number& n);
std::optional<float> nearest_f32(double v);
std::string describe_string(std::string_view s);
std::string describe(const nlohmann::json& value);
std::string invalid_type_text(std::string_view found, std::string_view expected);
std::string invalid_value_text(std::string_view found, std::string_view expected);
std::string invalid_length_text(size_t length, std::string_view expected);
std::string missing_field_text(std::string_view key);
std::string duplicate_field_text(std::string_view key);

// A pull cursor over a JSON text. Every error comes back as the full display
// text with " at line L column C". Unknown values are skipped without
// recursion, so nesting depth is limited only by memory.
class TextReader {
 public:
  explicit TextReader(std::string_view text) : s_(text) {}

  // Skips whitespace and classifies the next value; End at the end of the text.
  Kind peek_kind();
  // The next byte after whitespace, or -1 at the end.
  int peek_byte();
  size_t offset() const { return i_; }
  std::string_view text() const { return s_; }

  // Scalars. On a value of another kind these fail with "invalid type: …,
  // expected <expected>" after consuming the value when it is a scalar.
  Result<bool> read_bool(std::string_view expected = "a boolean");
  Status read_null(std::string_view expected = "unit");
  // The string's bytes: a view of the text, or of `scratch` when it held escapes.
  Result<std::string_view> read_string(std::string& scratch, std::string_view expected = "a string");
  Result<std::string> read_string(std::string_view expected = "a string");
  Result<Number> read_number(std::string_view expected);
  Result<uint64_t> read_u64(std::string_view expected = "u64") { return read_unsigned(UINT64_MAX, expected); }
  Result<uint64_t> read_unsigned(uint64_t max, std::string_view expected);
  Result<int64_t> read_signed(int64_t min, int64_t max, std::string_view expected);
  // A number beyond the 32-bit range fails as an invalid value.
  Result<float> read_f32(std::string_view expected = "f32");
  Result<double> read_f64(std::string_view expected = "f64");

  // Objects: begin_object(), then next_key() until it yields nullopt, a
  // colon() before each value, then end_object().
  Status begin_object(std::string_view expected);
  Result<std::optional<std::string_view>> next_key(std::string& scratch);
  Status colon();
  Status end_object();
  // Arrays: begin_array(), next_element() (true while a value follows), end_array().
  Status begin_array(std::string_view expected);
  Result<bool> next_element();
  Status end_array();

  // Skips one value of any kind, checking its syntax.
  Status skip_value();
  // Only whitespace may follow: "trailing characters" otherwise.
  Status end();

  // Error texts with positions. error_here: where reading stopped (after the
  // last consumed byte); error_at_next: at the next byte; the _after_space
  // form skips whitespace first (the position of a duplicate key).
  std::string error_here(std::string_view message) const;
  std::string error_at_next(std::string_view message) const;
  std::string error_after_space(std::string_view message);
  // Consumes a scalar of the wrong kind (not a bracket) and returns
  // "invalid type: <found>, expected <expected>" with its position, or the
  // syntax error met while reading it.
  std::string invalid_type(std::string_view expected);
  std::string position_suffix(size_t index) const;

 private:
  friend struct ReaderAccess;
  bool eof() const { return i_ >= s_.size(); }
  void skip_ws();
  Status ident(std::string_view rest);
  Status literal();
  Result<Number> parse_number();
  Status scan_number(bool& is_float);
  Result<std::string_view> parse_string(std::string& scratch, bool validate);
  Status parse_escape(std::string& scratch);
  Result<uint16_t> hex4();
  Status ignore_string();
  // Steps over the separator before the next member of the innermost container:
  // false at its closing byte, true when a member follows.
  Result<bool> advance_member(char close, std::string_view eof_text, std::string_view separator_text);

  std::string_view s_;
  size_t i_ = 0;
  std::vector<bool> first_;  // per open container: no member or element read yet
  std::string stack_;        // open brackets while skipping
};

}  // namespace quarvel::json
