/*
 * Tests the folder listing used for watching. snapshot walks a root, into subfolders only when
 * asked, and maps the path of each regular file that image_name accepts to a fingerprint of size
 * and modification time in nanoseconds. An optional limit caps the entries and raises an over
 * flag. The fixture makes an "in" folder inside a temporary directory, and put writes files under
 * it with their parent folders.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "storage/tests/fixture.hpp"
#include "watch/snapshot.hpp"

using namespace quarvel::watch;
using quarvel::testing::TempDir;
namespace fs = std::filesystem;

namespace {

struct WatchSnapshot : ::testing::Test {
  TempDir dir;
  std::string root = dir.file("in");

  void SetUp() override { fs::create_directory(root); }

  std::string put(const std::string& rel, const std::string& bytes = "data") {
    fs::create_directories(fs::path(root + "/" + rel).parent_path());
    return dir.write("in/" + rel, bytes);
  }
  // The keys of a snapshot relative to `prefix`.
  static std::set<std::string> names(const FolderSnapshot& s, const std::string& prefix) {
    std::set<std::string> out;
    for (const auto& [k, v] : s) {
      EXPECT_TRUE(k.starts_with(prefix)) << k;
      out.insert(k.substr(prefix.size()));
    }
    return out;
  }
  static void set_mtime(const std::string& path, time_t sec, long nsec) {
    timespec t[2] = {{sec, nsec}, {sec, nsec}};
    // Sets access and modification time on the path itself, not on a link's target.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW), 0) << path;
  }
};

}  // namespace

// Only the text after the last dot counts, in any letter case, and something must precede that
// dot: "..jpg" passes while ".jpg" fails, and "archive.jpg.zip" fails.
TEST(WatchImageName, ExtensionsAfterTheLastDot) {
  for (const char* yes :
       {"photo.JPG", "scan.TiFf", "x.WebP", "a.jpeg", "a.png", "a.tif", ".thumb.png", "..jpg", "a b.jpg"})
    EXPECT_TRUE(image_name(yes)) << yes;
  for (const char* no : {"archive.jpg.zip", "notes.txt", ".jpg", "image.", "jpg", "a.jfif", "a.apng", "a.gif", "a.jp",
                         "a.tiffs", "a.J\xc4\xb0PG", ""})
    EXPECT_FALSE(image_name(no)) << no;
}

// The fingerprint is "size:seconds*1000000000+nanoseconds"; {1, 0} gives 1000000000, and the
// year-3000 digits show no wraparound, while negative seconds give nullopt.
TEST(WatchFingerprint, SizeAndNanosecondsWithoutOverflow) {
  struct stat st {};
  st.st_size = 0;
  st.st_mtim = {1, 0};
  EXPECT_EQ(fingerprint(st), "0:1000000000");
  st.st_size = 123456;
  st.st_mtim = {0, 7};
  EXPECT_EQ(fingerprint(st), "123456:7");
  // The year 3000 is past 2^64 nanoseconds.
  st.st_size = 5;
  st.st_mtim = {32503680000, 123};
  EXPECT_EQ(fingerprint(st), "5:32503680000000000123");
  st.st_mtim = {-1, 999999999};
  EXPECT_EQ(fingerprint(st), std::nullopt);
}

// Only regular files are listed: links to files, to folders or to nothing are skipped, as is a
// folder named like an image.
TEST_F(WatchSnapshot, ListsImageFilesAndNeverFollowsLinks) {
  for (const char* n : {"photo.JPG", "scan.TiFf", "x.WebP", ".thumb.png", "..jpg", "archive.jpg.zip", "notes.txt",
                        ".jpg", "image.", "sub/a.png", "sub/deeper/b.tif", ".hidden/c.jpeg", "sub/readme.md"})
    put(n);
  fs::create_symlink(root + "/photo.JPG", root + "/link.jpg");
  fs::create_symlink(root + "/sub", root + "/linkdir");
  fs::create_symlink("missing.png", root + "/dangling.png");
  fs::create_directory(root + "/folder.jpg");  // a directory with an image name is no file

  const std::set<std::string> top{"/..jpg", "/.thumb.png", "/photo.JPG", "/scan.TiFf", "/x.WebP"};
  EXPECT_EQ(names(snapshot(root, false), root), top);

  std::set<std::string> all = top;
  all.insert({"/sub/a.png", "/sub/deeper/b.tif", "/.hidden/c.jpeg"});
  EXPECT_EQ(names(snapshot(root, true), root), all);

  // A trailing slash gets no second one; a root that is a link is listed.
  EXPECT_EQ(names(snapshot(root + "/", true), root), all);
  fs::create_symlink(root, dir.file("in-link"));
  EXPECT_EQ(names(snapshot(dir.file("in-link"), true), dir.file("in-link")), all);
  // Keys keep the path as given, yet the fingerprints match the real root's files.
  EXPECT_EQ(snapshot(dir.file("in-link"), true).begin()->second, snapshot(root, true).begin()->second);

  // A missing root, or a root that is a file, gives an empty snapshot.
  EXPECT_TRUE(snapshot(dir.file("nope"), true).empty());
  EXPECT_TRUE(snapshot(root + "/photo.JPG", true).empty());
}

TEST_F(WatchSnapshot, FingerprintFollowsSizeAndModificationTime) {
  std::string a = put("a.jpg", "");
  set_mtime(a, 1, 0);
  std::string key = root + "/a.jpg";
  EXPECT_EQ(snapshot(root, false).at(key), "0:1000000000");

  set_mtime(a, 1700000000, 123456789);
  EXPECT_EQ(snapshot(root, false).at(key), "0:1700000000123456789");

  // Same size and time with other contents: no change seen.
  dir.write("in/a.jpg", "");
  set_mtime(a, 1700000000, 123456789);
  EXPECT_EQ(snapshot(root, false).at(key), "0:1700000000123456789");

  dir.write("in/a.jpg", "four");
  set_mtime(a, 1700000000, 123456789);
  EXPECT_EQ(snapshot(root, false).at(key), "4:1700000000123456789");

  // Before the epoch the file is left out (when the file system keeps such times).
  set_mtime(a, -1, 0);
  struct stat st;
  ASSERT_EQ(stat(a.c_str(), &st), 0);
  // Checked only when the file system kept the negative time.
  if (st.st_mtim.tv_sec < 0) {
    EXPECT_FALSE(snapshot(root, false).contains(key));
  }
}

// Both names with bytes that are not UTF-8 become one key, so one of the two survives with either
// file's size, "1:" or "2:".
TEST_F(WatchSnapshot, NamesThatAreNotUtf8ShareOneKey) {
  put("a\xff.jpg", "1");
  put("a\xfe.jpg", "22");
  put("\xc3\xa9t\xc3\xa9.png", "333");
  auto s = snapshot(root, false);
  ASSERT_EQ(s.size(), 2u);
  ASSERT_TRUE(s.contains(root + "/a\xef\xbf\xbd.jpg"));
  EXPECT_TRUE(s.at(root + "/a\xef\xbf\xbd.jpg").starts_with("1:") ||
              s.at(root + "/a\xef\xbf\xbd.jpg").starts_with("2:"));
  EXPECT_TRUE(s.contains(root + "/\xc3\xa9t\xc3\xa9.png"));
}

// A valid name holding U+FFFD keeps its own file's fingerprint beside names that
// read as it, whichever of them the folder lists first.
TEST_F(WatchSnapshot, AValidNameKeepsItsOwnFingerprint) {
  // The own file holds 3 bytes and the others 10 and 16, so a "3:" prefix proves the key kept its
  // own file's fingerprint.
  const std::string own = "b\xef\xbf\xbd.jpg";
  for (bool own_first : {true, false}) {
    SCOPED_TRACE(own_first);
    fs::remove_all(root);
    fs::create_directory(root);
    if (own_first) put(own, "own");
    put("b\xff.jpg", "a stand-in");
    put("b\xfe.jpg", "another stand-in");
    if (!own_first) put(own, "own");
    auto s = snapshot(root, false);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_TRUE(s.at(root + "/" + own).starts_with("3:")) << s.at(root + "/" + own);
  }
}

// Eight images, four at top and four in sub; over turns true only when a ninth file would be
// needed, so a limit of exactly 8 holds all with over false.
TEST_F(WatchSnapshot, StopsAtTheLimit) {
  for (int i = 0; i < 4; ++i) put("top" + std::to_string(i) + ".png");
  for (int i = 0; i < 4; ++i) put("sub/s" + std::to_string(i) + ".png");
  struct Case {
    size_t limit;
    size_t held;
    bool over;
  } cases[] = {{3, 3, true}, {7, 7, true}, {8, 8, false}, {9, 8, false}, {kSnapshotLimit, 8, false}};
  for (const auto& c : cases) {
    bool over = false;
    EXPECT_EQ(snapshot(root, true, c.limit, &over).size(), c.held) << c.limit;
    EXPECT_EQ(over, c.over) << c.limit;
  }
  // Without an over pointer the limit still applies.
  EXPECT_EQ(snapshot(root, true, 3).size(), 3u);
}
