/*
 * Tests JSON output. Floats are written as the shortest text that reads back exactly, in a fixed
 * layout: plain decimals in a middle range and exponents outside it. f32_value gives the exact
 * double of a float. The compact streaming writer is checked for its comma rule and escapes, and
 * dump for sorted keys, U+FFFD for invalid UTF-8 and deep nesting.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "quarvel/base/json.hpp"

using namespace quarvel;

TEST(JsonNumbers, ShortestFormsWithFixedLayout) {
  struct F32 {
    float v;
    const char* text;
  } f32s[] = {
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {1.0f, "1.0"},
      {0.15f, "0.15"},
      {0.1f, "0.1"},
      {5.0f, "5.0"},
      {-2.5f, "-2.5"},
      {1e-7f, "1e-7"},
      {1.5e-7f, "1.5e-7"},
      {1e-6f, "0.000001"},
      {1e13f, "1e13"},
      {1e12f, "1000000000000.0"},
      {3.4028235e38f, "3.4028235e38"},
      {123456.78f, "123456.78"},
      {1.0e-45f, "1e-45"},
  };
  // For f32, 1e-6 is written out in full while 1e-7 takes an exponent, and 1e12 is plain while
  // 1e13 takes one. Whole values keep a trailing .0.
  for (auto& c : f32s) EXPECT_EQ(json::format_f32(c.v), c.text);
  struct F64 {
    double v;
    const char* text;
  } f64s[] = {
      {0.0, "0.0"},
      {80.0, "80.0"},
      {-0.0, "-0.0"},
      {0.15000000596046448, "0.15000000596046448"},
      {18446744073709551616.0, "1.8446744073709552e19"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {1.0000000116860974e-7, "1.0000000116860974e-7"},
      {1e39, "1e39"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
  };
  // The f64 limits differ: 1e-5 is plain but 1e-6 takes an exponent, and 1e15 is plain but 1e16
  // does not. The float 0.15 widened to double shows all of its digits.
  for (auto& c : f64s) EXPECT_EQ(json::format_f64(c.v), c.text);
}

TEST(JsonNumbers, F32ValueIsTheExactDouble) {
  // f32_value widens to double, so dump prints the float's exact binary value rather than its
  // shortest f32 text. Infinity and NaN become null.
  EXPECT_EQ(json::dump(json::f32_value(0.15f)), "0.15000000596046448");
  EXPECT_EQ(json::dump(json::f32_value(0.1f)), "0.10000000149011612");
  EXPECT_EQ(json::dump(json::f32_value(0.5f)), "0.5");
  EXPECT_EQ(json::dump(json::f32_value(1e13f)), "9999999827968.0");
  EXPECT_TRUE(json::f32_value(std::numeric_limits<float>::infinity()).is_null());
  EXPECT_TRUE(json::f32_value(std::nanf("")).is_null());
}

TEST(JsonWriter, CompactWithCommaRuleAndEscapes) {
  std::string line = "prefix ";
  json::TextWriter w(line);  // appends to the caller's buffer
  w.begin_object();
  w.key("type");
  w.string("run");
  w.key("x");
  w.begin_array();
  w.u64(1);
  w.i64(-2);
  w.f32(0.15f);
  // Non-finite values are written as null.
  w.f64(std::numeric_limits<double>::infinity());
  w.boolean(true);
  w.null();
  // Only the quote, the backslash and controls below 0x20 are escaped, so DEL, slash and valid
  // multibyte text pass through unchanged.
  w.string("a\nb\"c\\\x01\x7f/\xc4\x85");
  w.end_array();
  w.key("o");
  w.begin_object();
  w.end_object();
  w.end_object();
  EXPECT_EQ(
      line,
      "prefix {\"type\":\"run\",\"x\":[1,-2,0.15,null,true,null,\"a\\nb\\\"c\\\\\\u0001\x7f/\xc4\x85\"],\"o\":{}}");
  // Without a caller's buffer, the writer keeps its own text, which str() returns.
  json::TextWriter m;
  m.begin_object();
  m.key("a");
  m.u64(1);
  m.key("b");
  m.begin_array();
  m.end_array();
  m.key("c");
  m.string("\b\f\r\t");
  m.end_object();
  EXPECT_EQ(m.str(), "{\"a\":1,\"b\":[],\"c\":\"\\b\\f\\r\\t\"}");
}

TEST(JsonWriter, InvalidUtf8BecomesReplacementCharacter) {
  json::TextWriter w;
  w.string(
      "a\xff"
      "b");
  EXPECT_EQ(w.str(),
            "\"a\xEF\xBF\xBD"
            "b\"");
  // dump also replaces invalid UTF-8 in string values, here a lone lead byte.
  nlohmann::json v = std::string("\xc3");
  EXPECT_EQ(json::dump(v), "\"\xEF\xBF\xBD\"");
}

TEST(JsonDump, SortedKeysAndNumberForms) {
  auto v = nlohmann::json::parse(R"({"b":[1,-1,2.5,1e20,true,null],"a":{"z":"\u0000","y":{}},"B":0.1})");
  // Keys sort by byte order, so B comes before a. 1e20 keeps its exponent form and the NUL stays
  // escaped.
  EXPECT_EQ(json::dump(v), R"({"B":0.1,"a":{"y":{},"z":"\u0000"},"b":[1,-1,2.5,1e20,true,null]})");
  EXPECT_EQ(json::dump(nlohmann::json::array()), "[]");
  EXPECT_EQ(json::dump(nlohmann::json(std::numeric_limits<double>::quiet_NaN())), "null");
}

TEST(JsonDump, DeepNestingDoesNotRecurse) {
  nlohmann::json v = nlohmann::json::array();
  nlohmann::json* cur = &v;
  const int depth = 100000;
  for (int i = 0; i < depth; ++i) {
    cur->push_back(nlohmann::json::array());
    cur = &(*cur)[0];
  }
  std::string text = json::dump(v);
  // The 100001 arrays each add one [ and one ], so the text is 2 * (depth + 1) characters long.
  EXPECT_EQ(text.size(), 2u * (depth + 1));
  EXPECT_EQ(text.substr(0, 3), "[[[");
}
