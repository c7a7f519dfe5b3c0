/*
 * Pins WatchFolder's JSON form. serialize writes every field under its own key, nesting the
 * pipeline as Pipeline::to_value gives it. deserialize reads either an object, dropping unknown
 * keys and defaulting missing ones, or a positional array in field order, and it refuses anything
 * else with texts compared here verbatim. deserialize_list does the same for each element of an
 * array and fails as a whole on the first bad one. kFull, full() and positional_full() describe
 * one record, so they must change together.
 */
#include <gtest/gtest.h>

#include "watch/folder.hpp"

using namespace quarvel::watch;
using Json = nlohmann::json;

namespace {

// Every field away from its default, as an object and as a positional array.
const char* kFull = R"({"preset":"Web","notifications":"all","continueOnError":false,
  "processModified":true,"processExisting":true,"stabilityDelay":7,"pollingInterval":60,
  "detection":"polling","includeSubfolders":true,"extra":{"x":[1,2]},
  "pipeline":{"format":"png","quality":90,"maxWidth":800,"maxHeight":600,"resize":false,
              "crop":true,"output":"/out","workers":2,"overwrite":true},
  "enabled":true,"folder":"/in","id":"inbox"})";

// Sets each field away from its default to the value kFull gives it; a new field needs a value
// here and in kFull alike.
WatchFolder full() {
  WatchFolder f;
  f.id = "inbox";
  f.folder = "/in";
  f.enabled = true;
  f.pipeline.format = "png";
  f.pipeline.quality = 90;
  f.pipeline.maxWidth = 800;
  f.pipeline.maxHeight = 600;
  f.pipeline.resize = false;
  f.pipeline.crop = true;
  f.pipeline.output = "/out";
  f.pipeline.workers = 2;
  f.pipeline.overwrite = true;
  f.includeSubfolders = true;
  f.detection = "polling";
  f.pollingInterval = 60;
  f.stabilityDelay = 7;
  f.processExisting = true;
  f.processModified = true;
  f.continueOnError = false;
  f.notifications = "all";
  f.preset = "Web";
  return f;
}

// The key order below is the positional field order deserialize expects, and the values come from
// full()'s own serialization, so both forms carry the same record.
Json positional_full() {
  Json a = Json::array();
  Json o = full().serialize();
  for (const char* k :
       {"id", "folder", "enabled", "pipeline", "includeSubfolders", "detection", "pollingInterval", "stabilityDelay",
        "processExisting", "processModified", "continueOnError", "notifications", "preset"})
    a.push_back(o[k]);
  return a;
}

}  // namespace

TEST(WatchFolderRecord, DefaultsAndTheDefaultPipeline) {
  WatchFolder d;
  EXPECT_EQ(d.id, "");
  EXPECT_EQ(d.folder, "");
  EXPECT_FALSE(d.enabled);
  EXPECT_FALSE(d.includeSubfolders);
  EXPECT_EQ(d.detection, "events");
  EXPECT_EQ(d.pollingInterval, 30u);
  EXPECT_EQ(d.stabilityDelay, 3u);
  EXPECT_FALSE(d.processExisting);
  EXPECT_FALSE(d.processModified);
  EXPECT_TRUE(d.continueOnError);
  EXPECT_EQ(d.notifications, "errors");
  EXPECT_EQ(d.preset, "");
  const auto& p = d.pipeline;
  EXPECT_EQ(p.format, "webp");
  EXPECT_EQ(p.quality, 82);
  EXPECT_EQ(p.maxWidth, 1920u);
  EXPECT_EQ(p.maxHeight, 1920u);
  EXPECT_TRUE(p.resize);
  EXPECT_FALSE(p.crop);
  EXPECT_EQ(p.workers, 0u);
  EXPECT_EQ(p.output, "");
  EXPECT_FALSE(p.runtime.has_value());
  // Everything else is the pipeline's own default.
  quarvel_core::Pipeline own;
  own.format = "webp";
  own.quality = 82;
  own.maxWidth = own.maxHeight = 1920;
  own.resize = true;
  // Equal only once format, quality, both bounds and resize are set, so these are the pipeline
  // defaults the watch folder changes, and it holds no runtime options.
  EXPECT_EQ(p, own);
}

TEST(WatchFolderRecord, WritesAllThirteenKeysWithThePipelineNested) {
  Json o = WatchFolder{}.serialize();
  // kFieldCount keys, one per field, even for an all-default record.
  EXPECT_EQ(o.size(), WatchFolder::kFieldCount);
  EXPECT_EQ(o["id"], "");
  EXPECT_EQ(o["preset"], "");
  EXPECT_EQ(o["pollingInterval"], 30);
  // Written as an unsigned JSON number, the form the u64 reading accepts.
  EXPECT_TRUE(o["pollingInterval"].is_number_unsigned());
  EXPECT_EQ(o["continueOnError"], true);
  EXPECT_EQ(o["pipeline"], WatchFolder{}.pipeline.to_value());
  EXPECT_EQ(o["pipeline"]["format"], "webp");
}

TEST(WatchFolderRecord, ReadsObjectsAndPositionalArrays) {
  struct Case {
    const char* name;
    Json input;
    WatchFolder expected;
  } cases[] = {
      {"empty object", Json::object(), WatchFolder{}},
      {"empty array", Json::array(), WatchFolder{}},
      {"full object, any order, unknown key", Json::parse(kFull), full()},
      {"full positional", positional_full(), full()},
      {"two elements", Json::array({"a", "/b"}),
       [] {
         // A positional array may be short: two elements fill id and folder, and the rest keep
         // their defaults.
         WatchFolder f;
         f.id = "a";
         f.folder = "/b";
         return f;
       }()},
      {"free texts, large interval", Json::parse(R"({"detection":"Events","notifications":"none",
        "pollingInterval":18446744073709551615,"stabilityDelay":0})"),
       [] {
         // detection and notifications are free text that is not checked against the usual values,
         // and the intervals take the whole u64 range, 0 included.
         WatchFolder f;
         f.detection = "Events";
         f.notifications = "none";
         f.pollingInterval = UINT64_MAX;
         f.stabilityDelay = 0;
         return f;
       }()},
      {"positional pipeline", Json::parse(R"({"pipeline":["jpeg",70,10,20,true,false,"/o",1]})"),
       [] {
         WatchFolder f;
         // A pipeline given in the input starts from Pipeline's own defaults, not from the watch
         // folder's webp and 82; its positional order is format, quality, maxWidth, maxHeight,
         // resize, crop, output, workers.
         f.pipeline = quarvel_core::Pipeline{};
         f.pipeline.format = "jpeg";
         f.pipeline.quality = 70;
         f.pipeline.maxWidth = 10;
         f.pipeline.maxHeight = 20;
         f.pipeline.resize = true;
         f.pipeline.output = "/o";
         f.pipeline.workers = 1;
         return f;
       }()},
  };
  for (const auto& c : cases) {
    auto r = WatchFolder::deserialize(c.input);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(*r, c.expected) << c.name;
  }
}

TEST(WatchFolderRecord, RefusesWrongValuesWithTheReaderTexts) {
  // Texts follow "invalid type: <found>, expected <wanted>". A negative number is an invalid value
  // for u64, and a float is refused even when whole, shown as 1000.0 for 1e3. Fourteen positional
  // elements, one past the fields, fail by length.
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"("x")", R"(invalid type: string "x", expected struct WatchFolder)"},
      {"null", "invalid type: null, expected struct WatchFolder"},
      {"5", "invalid type: integer `5`, expected struct WatchFolder"},
      {R"({"id":5})", "invalid type: integer `5`, expected a string"},
      {R"({"folder":null})", "invalid type: null, expected a string"},
      {R"({"preset":null})", "invalid type: null, expected a string"},
      {R"({"enabled":"yes"})", R"(invalid type: string "yes", expected a boolean)"},
      {R"({"continueOnError":null})", "invalid type: null, expected a boolean"},
      {R"({"pollingInterval":-5})", "invalid value: integer `-5`, expected u64"},
      {R"({"pollingInterval":2.5})", "invalid type: floating point `2.5`, expected u64"},
      {R"({"stabilityDelay":1e3})", "invalid type: floating point `1000.0`, expected u64"},
      {R"({"stabilityDelay":"3"})", R"(invalid type: string "3", expected u64)"},
      {R"({"pipeline":"x"})", R"(invalid type: string "x", expected struct Pipeline)"},
      {R"({"pipeline":null})", "invalid type: null, expected struct Pipeline"},
      {R"({"pipeline":{"quality":82,"maxWidth":1,"maxHeight":1,"resize":true,"crop":false,
          "output":"","workers":0}})",
       "missing field `format`"},
      // A value source is read in ascending key order.
      {R"({"preset":1,"detection":2})", "invalid type: integer `2`, expected a string"},
      {R"(["a","b",true,{"format":"webp","quality":82,"maxWidth":1,"maxHeight":1,"resize":true,
          "crop":false,"output":"","workers":0},false,"events",30,3,false,false,true,"errors","",0])",
       "invalid length 14, expected fewer elements in array"},
      {R"(["a",7])", "invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = WatchFolder::deserialize(Json::parse(c.json));
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error(), c.error) << c.json;
  }
}

TEST(WatchFolderRecord, WrittenFormReadsBackAndDropsUnknownKeys) {
  auto r = WatchFolder::deserialize(Json::parse(kFull));
  ASSERT_TRUE(r);
  Json written = r->serialize();
  EXPECT_FALSE(written.contains("extra"));
  // Reading what serialize wrote gives full() again, so writer and reader agree on every key.
  auto again = WatchFolder::deserialize(written);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, full());
}

TEST(WatchFolderList, ReadsWholeListsOrNothing) {
  auto empty = deserialize_list(Json::array());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // The list is an array of each record's serialize() form, in the order given.
  std::vector<WatchFolder> two{full(), WatchFolder{}};
  Json written = serialize_list(two);
  ASSERT_TRUE(written.is_array());
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0], full().serialize());
  auto back = deserialize_list(written);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, two);

  // Objects and positional records mix; the first failing element fails all.
  auto mixed = deserialize_list(Json::parse(R"([{"id":"a"},["b"]])"));
  ASSERT_TRUE(mixed) << mixed.error();
  EXPECT_EQ((*mixed)[1].id, "b");

  // A failing list reports its first bad element's error, such as the third element's enabled,
  // while a top-level object or null is refused for not being a sequence.
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"([{},{},{"enabled":"x"}])", R"(invalid type: string "x", expected a boolean)"},
      {R"([{}, 3])", "invalid type: integer `3`, expected struct WatchFolder"},
      {"{}", "invalid type: map, expected a sequence"},
      {"null", "invalid type: null, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto r = deserialize_list(Json::parse(c.json));
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error(), c.error) << c.json;
  }
}
