/*
 * Checks storage_json::parse on stored texts. Each valid text must give a value that is equal and
 * of the same JSON type. Each malformed text must fail with a message that names a line and
 * column, while parse_or_null gives null for it.
 */
#include <gtest/gtest.h>

#include "storage/json_text.hpp"

using namespace quarvel;
using Json = nlohmann::json;

TEST(StoredJson, TextsReadBackAsValues) {
  struct Case {
    const char* text;
    Json value;
  } cases[] = {
      {"null", nullptr},
      {" true ", true},
      {"18446744073709551615", UINT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"0.15000000596046448", 0.15000000596046448},
      {R"("a\"b\n\u0142")", "a\"b\n\xC5\x82"},
      {R"({"b":[1,{"c":[]}],"a":{}})", Json::parse(R"({"a":{},"b":[1,{"c":[]}]})")},
      {R"({"k":1,"k":2})", Json{{"k", 2}}},
  };
  for (const auto& c : cases) {
    auto v = storage_json::parse(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error();
    EXPECT_EQ(*v, c.value) << c.text;
    // Equality alone lets numbers of different kinds match, so the type is compared as well.
    EXPECT_EQ(v->type(), c.value.type()) << c.text;
  }
}

TEST(StoredJson, ErrorsCarryTheirPosition) {
  for (const char* bad : {"", "{oops", "[1,]", "{\"a\":1} x", "nul", "\"open"}) {
    auto v = storage_json::parse(bad);
    ASSERT_FALSE(v) << bad;
    EXPECT_NE(v.error().find(" at line 1 column "), std::string::npos) << bad << ": " << v.error();
    EXPECT_TRUE(storage_json::parse_or_null(bad).is_null());
  }
  // A hundred thousand open brackets must stop at a nesting limit, which reports its own message.
  std::string deep(100000, '[');
  auto v = storage_json::parse(deep);
  ASSERT_FALSE(v);
  EXPECT_TRUE(v.error().starts_with("recursion limit exceeded at line 1 column ")) << v.error();
}
