/*
 * Tests the settings key-value store. A value is stored as compact JSON with sorted keys and reads
 * back equal. Keys match case by case, and a set replaces the whole value. A stored text that is
 * not JSON fails on get until a set overwrites it.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"

using namespace quarvel;
using namespace quarvel::testing;
using Json = nlohmann::json;

namespace {

struct SettingsTest : StoreFixture {};

}  // namespace

TEST_F(SettingsTest, ValuesRoundTripAsCompactSortedJson) {
  // The empty key and a null value are valid cases. text is the raw stored form, with non-ASCII
  // letters written as they are.
  struct Case {
    const char* key;
    Json value;
    const char* text;
  } cases[] = {
      {"null", nullptr, "null"},
      {"object", nlohmann::json::parse(R"({"b":1,"a":[0.15,true]})"), R"({"a":[0.15,true],"b":1})"},
      {"string", "say \"hi\"\nzażółć", R"("say \"hi\"\nzażółć")"},
      {"max", UINT64_MAX, "18446744073709551615"},
      {"negative", -1, "-1"},
      {"", Json::array(), "[]"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(store->set(c.key, c.value)) << c.key;
    EXPECT_EQ(stored(c.key), c.text) << c.key;
    auto got = store->get(c.key);
    ASSERT_TRUE(got) << got.error();
    ASSERT_TRUE(got->has_value()) << c.key;  // a stored null is present
    EXPECT_EQ(**got, c.value) << c.key;
  }
}

TEST_F(SettingsTest, KeysAreExactAndReplacedWhole) {
  // A key that was never set reads as an empty optional, unlike a stored null.
  EXPECT_EQ(*store->get("preferences"), std::nullopt);
  ASSERT_TRUE(store->set("preferences", Json{{"a", 1}}));
  ASSERT_TRUE(store->set("preferences", Json{{"b", 2}}));
  ASSERT_TRUE(store->set("Preferences", 3));
  EXPECT_EQ(**store->get("preferences"), (Json{{"b", 2}}));
  EXPECT_EQ(**store->get("Preferences"), 3);
  auto db = raw(path);
  // Two rows show that keys differing only in case are kept apart.
  EXPECT_EQ(one(db, "SELECT CAST(count(*) AS TEXT) FROM settings"), "2");
}

TEST_F(SettingsTest, AStoredTextThatIsNotJsonFailsUntilReplaced) {
  {
    auto db = raw(path);
    exec(db, "INSERT INTO settings VALUES('language','{oops')");
  }
  EXPECT_FALSE(store->get("language"));
  ASSERT_TRUE(store->set("language", "pl"));
  EXPECT_EQ(**store->get("language"), "pl");
}
