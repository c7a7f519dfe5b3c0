#include "preferences/preferences.hpp"

#include <gtest/gtest.h>

#include <map>

#include "storage/tests/fixture.hpp"

namespace quarvel::preferences {
namespace {

using nlohmann::json;

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// A record with one text member of the given raw content.
std::string with_text(std::string_view key, std::string_view content) {
  return json{{std::string(key), std::string(content)}}.dump();
}

TEST(PreferenceTable, KindsAndDefaultsAreValid) {
  std::map<Kind, int> counts;
  for (const auto& p : table()) ++counts[p.kind];
  EXPECT_EQ(table().size(), 45u);
  EXPECT_EQ(counts[Kind::Version], 1);
  EXPECT_EQ(counts[Kind::Switch], 20);
  EXPECT_EQ(counts[Kind::Option], 12);
  EXPECT_EQ(counts[Kind::Limit], 6);
  EXPECT_EQ(counts[Kind::Text], 6);
  for (const auto& p : table()) {
    EXPECT_EQ(find(p.key), &p);
    if (p.kind == Kind::Option) {
      EXPECT_FALSE(p.options.empty()) << p.key;
    }
  }
  // The full record of defaults, as the front end saves it, passes, and parsing
  // its text gives the same values back.
  json all = defaults();
  EXPECT_EQ(all.size(), 45u);
  EXPECT_TRUE(validate(all)) << validate(all).error();
  EXPECT_TRUE(validate(json::parse(all.dump())));
  EXPECT_EQ(all["cpuLimit"], 75u);
  EXPECT_EQ(all["filenamePattern"], "{name}_{operation}");
  EXPECT_EQ(all["restoreWindow"], true);
  EXPECT_EQ(find("zoom"), nullptr);
}

TEST(PreferenceValidate, Table) {
  struct Case {
    std::string text;
    std::string want;  // "" = valid
  };
  const std::string e2 = "\xc3\xa9";  // two bytes in UTF-8
  const Case cases[] = {
      {R"({})", ""},
      {R"({"cpuLimit":25})", ""},
      {R"([])", "Invalid preferences"},
      {R"("x")", "Invalid preferences"},
      {R"(null)", "Invalid preferences"},
      {R"(3)", "Invalid preferences"},
      // version
      {R"({"schemaVersion":1})", ""},
      {R"({"schemaVersion":2})", "Unsupported preferences version"},
      {R"({"schemaVersion":1.0})", "Unsupported preferences version"},
      {R"({"schemaVersion":-1})", "Unsupported preferences version"},
      {R"({"schemaVersion":"1"})", "Unsupported preferences version"},
      // switches
      {R"({"restoreWindow":false,"announcements":true})", ""},
      {R"({"restoreWindow":"false"})", "Invalid preference switch"},
      {R"({"minimizeToTray":0})", "Invalid preference switch"},
      {R"({"stopOnError":null})", "Invalid preference switch"},
      // options
      {R"({"logLevel":"debug","collision":"ask","units":"cm"})", ""},
      {R"({"logLevel":"Debug"})", "Unknown preference option"},
      {R"({"logLevel":"debug "})", "Unknown preference option"},
      {R"({"logLevel":""})", "Unknown preference option"},
      {R"({"logLevel":3})", "Invalid option"},
      {R"({"updateChannel":["beta"]})", "Invalid option"},
      // limits: bounds inclusive, digits only
      {R"({"memoryMb":32768,"cpuThreads":256,"parallel":16,"cacheGb":50,"retries":0})", ""},
      {R"({"cpuLimit":24})", "Resource limit out of range"},
      {R"({"cpuLimit":101})", "Resource limit out of range"},
      {R"({"cacheGb":0})", "Resource limit out of range"},
      {R"({"parallel":17})", "Resource limit out of range"},
      {R"({"memoryMb":32769})", "Resource limit out of range"},
      {R"({"retries":4})", "Resource limit out of range"},
      {R"({"cpuThreads":18446744073709551615})", "Resource limit out of range"},
      {R"({"cpuLimit":50.0})", "Invalid resource limit"},
      {R"({"retries":-1})", "Invalid resource limit"},
      {R"({"parallel":-0})", "Invalid resource limit"},
      {R"({"cacheGb":1e1})", "Invalid resource limit"},
      {R"({"cpuThreads":18446744073709551616})", "Invalid resource limit"},
      {R"({"cpuLimit":"50"})", "Invalid resource limit"},
      // texts: 4096 bytes, no NUL, then the output-name rule
      {with_text("tempDirectory", repeat("a", 4096)), ""},
      {with_text("tempDirectory", repeat("a", 4097)), "Preference text too long"},
      {with_text("defaultPreset", repeat(e2, 2048)), ""},
      {with_text("defaultPreset", repeat(e2, 2049)), "Preference text too long"},
      {R"({"inputDirectory":"a\u0000b"})", "Preference text too long"},
      {R"({"defaultPreset":7})", "Invalid text preference"},
      {R"({"outputSubfolder":"","filenamePattern":"{name}.x","outputDirectory":"/tmp/out"})", ""},
      {R"({"outputSubfolder":"..."})", ""},
      {R"({"outputSubfolder":".."})", "Invalid output name"},
      {R"({"outputSubfolder":"."})", "Invalid output name"},
      {R"({"outputSubfolder":"a/b"})", "Invalid output name"},
      {R"({"filenamePattern":"a\\b"})", "Invalid output name"},
      // length is checked before the name rule
      {with_text("filenamePattern", repeat("/", 4097)), "Preference text too long"},
      // unknown keys, and the byte order of the visit
      {R"({"zoom":1})", "Unknown preference: zoom"},
      {R"({"zoom":1,"accent":5})", "Invalid option"},
      {R"({"accent":5,"zoom":1})", "Invalid option"},
      {R"({"Accent":"green"})", "Unknown preference: Accent"},
      {R"({"retries":9,"cpuLimit":"x"})", "Invalid resource limit"},
      {R"({"stopOnError":1,"logLevel":1})", "Invalid option"},
      {R"({"units":"mm","Zoom":1})", "Unknown preference: Zoom"},
  };
  for (const auto& c : cases) {
    auto got = validate(json::parse(c.text));
    EXPECT_EQ(got ? "" : got.error(), c.want) << c.text.substr(0, 80);
  }
}

TEST(PreferenceReaders, Table) {
  struct Case {
    std::string record;
    std::string key;
    json want;
  };
  const Case cases[] = {
      // switches: default-on off only for false, default-off on only for true
      {R"({})", "restoreWindow", true},
      {R"({"restoreWindow":false})", "restoreWindow", false},
      {R"({"restoreWindow":"false"})", "restoreWindow", true},
      {R"({"restoreWindow":0})", "restoreWindow", true},
      {R"({"minimizeToTray":true})", "minimizeToTray", true},
      {R"({"minimizeToTray":"true"})", "minimizeToTray", false},
      {R"({"minimizeToTray":1})", "minimizeToTray", false},
      // options: any string, list unchecked
      {R"({"logLevel":"Loud"})", "logLevel", "Loud"},
      {R"({"logLevel":""})", "logLevel", ""},
      {R"({"logLevel":3})", "logLevel", "info"},
      // limits: digits only, bounds unchecked
      {R"({"cpuLimit":300})", "cpuLimit", 300u},
      {R"({"cpuLimit":0})", "cpuLimit", 0u},
      {R"({"cpuLimit":-0})", "cpuLimit", 75u},
      {R"({"cpuLimit":50.0})", "cpuLimit", 75u},
      {R"({"cpuLimit":-3})", "cpuLimit", 75u},
      {R"({"cpuLimit":"50"})", "cpuLimit", 75u},
      // texts
      {R"({"outputSubfolder":""})", "outputSubfolder", ""},
      {R"({"outputSubfolder":null})", "outputSubfolder", "Quarvel"},
      // a record that is not an object has no keys
      {R"([{"restoreWindow":false}])", "restoreWindow", true},
      {R"("x")", "outputSubfolder", "Quarvel"},
      {R"(null)", "cacheGb", 5u},
  };
  for (const auto& c : cases) {
    json record = json::parse(c.record);
    json got;
    switch (find(c.key)->kind) {
      case Kind::Switch:
        got = read_switch(record, c.key);
        break;
      case Kind::Option:
        got = read_option(record, c.key);
        break;
      case Kind::Limit:
        got = read_limit(record, c.key);
        break;
      case Kind::Text:
        got = read_text(record, c.key);
        break;
      case Kind::Version:
        FAIL();
    }
    EXPECT_EQ(got, c.want) << c.record << " " << c.key;
  }
  // A record must not be changed by being read (no members created on a null).
  json null_record;
  EXPECT_TRUE(read_switch(null_record, "checkUpdates"));
  EXPECT_TRUE(null_record.is_null());
  // Limits built in code with signed positive numbers are taken as well.
  EXPECT_EQ(read_limit(json{{"retries", 2}}, "retries"), 2u);
  // Asking for a key under the wrong kind is a programming error.
  EXPECT_THROW((void)read_switch(json::object(), "logLevel"), std::logic_error);
  EXPECT_THROW((void)read_limit(json::object(), "zoom"), std::logic_error);
}

TEST(PreferenceRead, StoredValueOrEmptyObject) {
  testing::TempDir dir;
  std::string path = dir.file("db.sqlite3");
  auto store = testing::open_store(path);
  EXPECT_EQ(read(*store), json::object());

  // Stored values come back exactly, whatever their type.
  json record = json::parse(R"({"zoom":1,"cpuLimit":300})");
  ASSERT_TRUE(store->set("preferences", record));
  EXPECT_EQ(read(*store), record);
  ASSERT_TRUE(store->set("preferences", json::array({1, 2})));
  EXPECT_EQ(read(*store), json::array({1, 2}));
  ASSERT_TRUE(store->set("preferences", nullptr));
  EXPECT_EQ(read(*store), nullptr);

  // A stored text that is not JSON reads as nothing stored.
  {
    auto db = testing::raw(path);
    ASSERT_TRUE(db.run("UPDATE settings SET value='{broken' WHERE key='preferences'"));
  }
  EXPECT_EQ(read(*store), json::object());

  // Numbers keep their written form through the store: -0 is not a limit, 2 is.
  {
    auto db = testing::raw(path);
    ASSERT_TRUE(
        db.run("UPDATE settings SET value='{\"retries\":-0,\"cpuThreads\":2}' "
               "WHERE key='preferences'"));
  }
  json stored = read(*store);
  ASSERT_FALSE(validate(stored));
  EXPECT_EQ(validate(stored).error(), "Invalid resource limit");
  EXPECT_EQ(read_limit(stored, "retries"), 1u);
  EXPECT_EQ(read_limit(stored, "cpuThreads"), 2u);

  // So does a store that can no longer be used.
  ASSERT_TRUE(store->set("preferences", record));
  StorageTestAccess::poison(*store);
  EXPECT_EQ(read(*store), json::object());
}

}  // namespace
}  // namespace quarvel::preferences
