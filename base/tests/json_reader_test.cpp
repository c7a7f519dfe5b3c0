/*
 * Tests the streaming JSON text reader and the generic record driver built on it. Small and its
 * schema make a two-field record that can be read either from an object or from a positional
 * array. read_small runs text through read_whole_text, and the same field function is reused over
 * an already parsed nlohmann value. Errors read from text carry a line and column, and the hostile
 * cases check that great depth, megabytes of whitespace and bad UTF-8 all end in a result.
 */
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "quarvel/base/json.hpp"
#include "quarvel/base/json_record.hpp"

using namespace quarvel;
using json::Kind;
using json::TextReader;

namespace {

// A small record for driving the generic reader: {"name": text, "n": u8 (required)}.
struct Small {
  // Fields that are not given keep these defaults, so an object holding only n yields the name
  // "default".
  std::string name = "default";
  uint8_t n = 0;
  bool operator==(const Small&) const = default;
};

const json::RecordSchema& small_schema() {
  // The arguments are the record name used in messages, the field names in positional order, the
  // required fields, and the exact element count the array form must have.
  static const json::RecordSchema s("Small", {"name", "n"}, {"n"}, 2);
  return s;
}

// The function is templated on the source so that one index-to-field mapping serves both the text
// reader and a parsed value. The index follows the schema's field order.
template <class Src>
Status small_field(Src& src, Small& rec, size_t i) {
  return i == 0 ? json::read_field(src, rec.name) : json::read_field(src, rec.n);
}

Result<Small> read_small(std::string_view text) {
  return json::read_whole_text<Small>(
      text, [](TextReader& r) { return json::read_record(r, small_schema(), Small{}, small_field<TextReader>); });
}

// For example, depth 2 with inner x gives [[x]].
std::string nested(size_t depth, std::string_view inner = "") {
  std::string s(depth, '[');
  s += inner;
  s.append(depth, ']');
  return s;
}

}  // namespace

TEST(TextReader, KindsAndScalars) {
  // The array holds one value of each kind and ends with a bare x, which is not a JSON value and
  // is classed as Other.
  TextReader r(R"( [null, true, -1.5e2, "a\u00e9\ud83d\ude00", {"k":1}, x] )");
  EXPECT_EQ(r.peek_kind(), Kind::Array);
  ASSERT_TRUE(r.begin_array("a list"));
  Kind want[] = {Kind::Null, Kind::Bool, Kind::Number, Kind::String, Kind::Object, Kind::Other};
  for (Kind k : want) {
    ASSERT_TRUE(r.next_element().value());
    EXPECT_EQ(r.peek_kind(), k);
    switch (k) {
      case Kind::Null:
        EXPECT_TRUE(r.read_null());
        break;
      case Kind::Bool:
        EXPECT_EQ(r.read_bool().value(), true);
        break;
      case Kind::Number:
        EXPECT_EQ(r.read_f64().value(), -150.0);
        break;
      case Kind::String:
        // The escaped surrogate pair combines into one four-byte sequence, following the two-byte
        // é.
        EXPECT_EQ(r.read_string().value(), "a\xC3\xA9\xF0\x9F\x98\x80");
        break;
      case Kind::Object:
        EXPECT_TRUE(r.skip_value());
        break;
      default:
        // Reading the x fails with its position rather than skipping over it.
        EXPECT_EQ(r.read_u64().error(), "expected value at line 1 column 55");
        break;
    }
  }
  TextReader end("  ");
  EXPECT_EQ(end.peek_kind(), Kind::End);
  // Input that is only whitespace gives an EOF error, not a null.
  EXPECT_EQ(end.read_string().error(), "EOF while parsing a value at line 1 column 2");
}

TEST(TextReader, NumbersByTarget) {
  struct Case {
    const char* in;
    const char* u64;
  } cases[] = {
      {"0", "0"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20"},
      {"-9223372036854775808", "invalid value: integer `-9223372036854775808`, expected u64 at line 1 column 20"},
      {"-9223372036854775809",
       "invalid type: floating point `-9.223372036854776e18`, expected u64 at line 1 column 20"},
      {"1E2", "invalid type: floating point `100.0`, expected u64 at line 1 column 3"},
      {"1e-400", "invalid type: floating point `0.0`, expected u64 at line 1 column 6"},
      {"-1e-400", "invalid type: floating point `-0.0`, expected u64 at line 1 column 7"},
      {"0.000e99999", "invalid type: floating point `0.0`, expected u64 at line 1 column 11"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-0.5e309", "number out of range at line 1 column 8"},
      {"1.5e", "EOF while parsing a value at line 1 column 4"},
      {"1e+x", "invalid number at line 1 column 4"},
  };
  // Integers beyond u64 fall back to a double and are refused as floating point, while in-range
  // negatives are refused as integers. Exponent forms are never integers, even whole ones like
  // 1E2. Underflow to zero stays a float, and overflow is out of range.
  for (const auto& c : cases) {
    TextReader r(c.in);
    auto v = r.read_u64();
    EXPECT_EQ(v ? std::to_string(*v) : v.error(), c.u64) << c.in;
  }
  // read_signed takes the bounds and the type name used in its messages; the smallest 32-bit value
  // is accepted.
  TextReader i32("-2147483648");
  EXPECT_EQ(i32.read_signed(INT32_MIN, INT32_MAX, "i32").value(), INT32_MIN);
}

TEST(TextReader, HandWrittenRecordHelpers) {
  TextReader r(R"({"type":"run","id":7,"id":8})");
  ASSERT_TRUE(r.begin_object("struct Request"));
  std::string scratch;
  // The outer result carries any error and the inner value carries the key; scratch is the buffer
  // passed in for the key's text.
  EXPECT_EQ(r.next_key(scratch).value().value(), "type");
  ASSERT_TRUE(r.colon());
  // After this type error, the reader still goes on to the next key.
  EXPECT_EQ(r.read_u64().error(), "invalid type: string \"run\", expected u64 at line 1 column 13");
  EXPECT_EQ(r.next_key(scratch).value().value(), "id");
  ASSERT_TRUE(r.colon());
  EXPECT_EQ(r.read_u64().value(), 7u);
  EXPECT_EQ(r.next_key(scratch).value().value(), "id");
  // error_after_space attaches the current position to any message, here to a duplicate that the
  // caller detected itself.
  EXPECT_EQ(r.error_after_space(json::duplicate_field_text("id")), "duplicate field `id` at line 1 column 25");
  TextReader t(R"([1,{}])");
  // On a reader that has consumed nothing, the position is column 0.
  EXPECT_EQ(t.invalid_type("struct Request"), "invalid type: sequence, expected struct Request at line 1 column 0");
}

TEST(RecordReader, GenericDriver) {
  // The first call takes the object form with the default name, the second the array form by
  // position.
  EXPECT_EQ(read_small(R"({"n":3})").value(), (Small{"default", 3}));
  EXPECT_EQ(read_small(R"(["x",4])").value(), (Small{"x", 4}));
  // A missing required field is reported at the closing brace, column 12.
  EXPECT_EQ(read_small(R"({"name":"x"})").error(), "missing field `n` at line 1 column 12");
  EXPECT_EQ(read_small(R"(["x"])").error(),
            "invalid length 1, expected struct Small with 2 elements at line 1 column 5");
  // In text, a third element is reported as trailing characters rather than as an invalid length,
  // unlike the parsed-value case below.
  EXPECT_EQ(read_small(R"(["x",1,2])").error(), "trailing characters at line 1 column 8");
  EXPECT_EQ(read_small(R"({"n":1,"n":1})").error(), "duplicate field `n` at line 1 column 10");
  // An error inside an unknown value that is being skipped still surfaces, with lines and columns
  // counted across the newlines.
  EXPECT_EQ(read_small("{\n  \"n\": 1,\n  \"x\": [1, {\"a\": tru}]\n}").error(), "expected ident at line 3 column 21");
  // The same schema and field function run over a parsed value, and these messages carry no
  // position.
  auto from_value = [](const char* text) {
    auto r = json::read_record(nlohmann::json::parse(text), small_schema(), Small{}, small_field<const nlohmann::json>);
    return r ? std::string("OK") : r.error();
  };
  // The parsed object holds a single n, and its value "x" is refused as u8.
  EXPECT_EQ(from_value(R"({"n":1,"n":"x"})"), "invalid type: string \"x\", expected u8");
  EXPECT_EQ(from_value(R"(["a",1,2])"), "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(from_value(R"([])"), "invalid length 0, expected struct Small with 2 elements");
  EXPECT_EQ(from_value(R"(1.5)"), "invalid type: floating point `1.5`, expected struct Small");
}

// Outside input may be arbitrarily hostile: every read must end cleanly.
TEST(RecordReader, HostileInputs) {
  // Unknown values of any depth are skipped without recursion.
  EXPECT_EQ(read_small(R"({"x":)" + nested(100000, "1,{\"a\":[]}") + R"(,"n":1})").value().n, 1);
  // Only the message prefix is compared, since the column depends on the input length.
  EXPECT_EQ(
      read_small(R"({"x":)" + std::string(100000, '[')).error().rfind("EOF while parsing a list at line 1 column ", 0),
      0u);
  // Fifty thousand nested objects inside an unknown field must also be skipped.
  std::string objects;
  for (int i = 0; i < 50000; ++i) objects += "{\"a\":";
  EXPECT_EQ(read_small(R"({"x":)" + objects + "1" + std::string(50000, '}') + R"(,"n":2})").value().n, 2);
  // A deep array where a record is expected fails at once.
  EXPECT_EQ(read_small(nested(1000000)).error(), "invalid type: sequence, expected a string at line 1 column 1");
  // Megabytes of whitespace around and inside.
  std::string ws(10 << 20, ' ');
  // Whitespace is accepted before the record, between tokens and after the closing brace.
  EXPECT_EQ(read_small(ws + R"({"n":)" + ws + "5" + ws + "}" + ws).value().n, 5);
  // 10 << 20 is 10485760, so the column equals the number of spaces.
  EXPECT_EQ(read_small(ws).error(), "EOF while parsing a value at line 1 column 10485760");
  std::string lines(1 << 20, '\n');
  EXPECT_EQ(read_small(lines + "x").error(), "expected value at line 1048577 column 1");
  // Invalid UTF-8: refused in strings the record reads, ignored in skipped ones.
  EXPECT_EQ(read_small("{\"name\":\"\xC3\x28\",\"n\":1}").error(), "invalid unicode code point at line 1 column 12");
  // Keys are checked the same way as strings the record reads.
  EXPECT_EQ(read_small("{\"\xFF\":1,\"n\":1}").error(), "invalid unicode code point at line 1 column 4");
  // An invalid encoding inside a skipped value is accepted.
  EXPECT_EQ(read_small("{\"x\":\"\xED\xA0\x80\",\"n\":1}").value().n, 1);
  EXPECT_EQ(read_small("\xFF").error(), "expected value at line 1 column 1");
  // The explicit length keeps the NUL in the input, and it is reported as trailing characters at
  // column 8.
  std::string nul("{\"n\":1}\0", 8);
  EXPECT_EQ(read_small(nul).error(), "trailing characters at line 1 column 8");
}
