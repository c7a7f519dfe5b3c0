/*
 * Checks that a folder's seen snapshot, a map from file path to fingerprint text, is saved in the
 * settings store under a key built from the folder id and reads back equal. The saved value is a
 * JSON object with sorted keys. Anything else under that key, text that is not JSON, or a failing
 * store reads back as an empty snapshot, and a failing store makes saving return false.
 */
#include <gtest/gtest.h>

#include "storage/tests/fixture.hpp"
#include "watch/snapshot.hpp"

using namespace quarvel;
using namespace quarvel::watch;
using namespace quarvel::testing;
using Json = nlohmann::json;

namespace {

struct WatchSeen : StoreFixture {};

}  // namespace

TEST_F(WatchSeen, StoredAsASortedObjectOfStringsAndReadBack) {
  EXPECT_EQ(seen_key("inbox"), "watchSeen-inbox");
  FolderSnapshot seen{{"/data/in/z\xc3\xa9.png", "7:2"}, {"/data/in/a.jpg", "0:1000000000"}};
  ASSERT_TRUE(store_seen(*store, "inbox", seen));
  // a.jpg was given second yet is written first, so keys come out sorted, and each fingerprint is
  // kept as the same text.
  EXPECT_EQ(stored("watchSeen-inbox"), "{\"/data/in/a.jpg\":\"0:1000000000\",\"/data/in/z\xc3\xa9.png\":\"7:2\"}");
  EXPECT_EQ(load_seen(*store, "inbox"), seen);

  // The empty baseline is the text {}, and replaces what was there.
  ASSERT_TRUE(store_seen(*store, "inbox", {}));
  EXPECT_EQ(stored("watchSeen-inbox"), "{}");
  EXPECT_TRUE(load_seen(*store, "inbox").empty());
}

TEST_F(WatchSeen, ASnapshotOfARealTreeRoundTrips) {
  std::string root = dir.file("in");
  std::filesystem::create_directories(root + "/sub");
  dir.write("in/a.jpg", "abc");
  dir.write("in/sub/b.png", "");
  auto snap = snapshot(root, true);
  ASSERT_EQ(snap.size(), 2u);
  ASSERT_TRUE(store_seen(*store, "f-1", snap));
  EXPECT_EQ(load_seen(*store, "f-1"), snap);
  EXPECT_TRUE(load_seen(*store, "f-2").empty());  // another folder's record is apart
}

TEST_F(WatchSeen, AnythingButAnObjectOfStringsReadsAsEmpty) {
  // Each value breaks the shape in one way: a number, null, an array, and objects holding a number
  // or a null; one bad entry spoils the whole object.
  for (const Json& v :
       {Json(5), Json(nullptr), Json::array({"a"}), Json{{"a", "1:1"}, {"b", 2}}, Json{{"a", nullptr}}}) {
    ASSERT_TRUE(store->set("watchSeen-x", v));
    EXPECT_TRUE(load_seen(*store, "x").empty()) << v.dump();
    EXPECT_EQ(seen_from_value(v), std::nullopt) << v.dump();
  }
  EXPECT_EQ(seen_from_value(Json::object()), FolderSnapshot{});
  // Text that is not JSON, and a store that fails, count as nothing stored.
  auto db = raw(path);
  // Writes text that does not parse straight into the settings table, past store->set, so only
  // load_seen's parsing meets it.
  exec(db, "UPDATE settings SET value='{oops' WHERE key='watchSeen-x'");
  EXPECT_TRUE(load_seen(*store, "x").empty());
  StorageTestAccess::poison(*store);
  EXPECT_TRUE(load_seen(*store, "x").empty());
  EXPECT_FALSE(store_seen(*store, "x", {}));
}
