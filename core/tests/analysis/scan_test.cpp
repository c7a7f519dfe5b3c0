/*
 * Checks scan, which walks given files and folders and returns an Entry (path, name, detected
 * format, byte size, width, height) for each image it lists. It also checks scan_with_left_out,
 * which additionally reports named files it refused. Tests build trees in TempDirs with symlinks,
 * a FIFO, a non-UTF-8 name and damaged JPEGs and TIFFs from shared fixtures, then compare
 * listings, order and errors. Some run inspect and transform on the listed files to show they also
 * open. The permission test scans in a forked child so the parent keeps its privileges.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>

#include <gtest/gtest.h>

#include "../support/fixtures.hpp"
#include "../support/tiff_fixtures.hpp"
#include "fixtures.hpp"
#include "quarvel/core/analysis.hpp"
#include "quarvel/core/chain.hpp"
#include "quarvel/core/engine.hpp"

namespace {

using namespace analysis_test;
using quarvel_core::Entry;
using quarvel_core::scan;

// Returns a folder's names in raw readdir order, unsorted and without . and .., because the order
// test needs exactly that order.
std::vector<std::string> listing(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  while (const dirent* e = ::readdir(d))
    if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
  ::closedir(d);
  return names;
}

// One file per case the scan must list or skip. The encoded bytes are kept so expected sizes can
// be compared.
class ScanTree : public ::testing::Test {
 protected:
  void SetUp() override {
    png = encoded(gradient(3, 2), ImageFormat::Png);
    jpeg = encoded(gradient(4, 5), ImageFormat::Jpeg);
    webp = encoded(gradient(6, 7, quarvel_core::PixelLayout::Rgba8), ImageFormat::WebP);
    tiff = encoded(gradient(8, 9), ImageFormat::Tiff);
    std::filesystem::create_directories(dir.path / "sub" / "deeper");
    write_file(dir / "a.png", png);
    write_file(dir / "B.JPG", jpeg);
    write_file(dir / "photo.final.v2.Jpeg", jpeg);
    write_file(dir / "sub/deeper/c.webp", webp);
    write_file(dir / "sub/d.TIF", tiff);
    write_file(dir / "sub/shown-as-png.jpg", png);  // JPEG decoder refuses PNG content
    write_file(dir / "jpeg-inside.png", jpeg);      // PNG decoder refuses JPEG content
    write_text(dir / "not-an-image.png", "just some text, not a PNG");
    write_file(dir / ".png", png);  // no extension
    write_file(dir / "noext", png);
    write_file(dir / "picture.gif", png);
    write_file(dir / "picture.bmp", png);
    write_file(dir / "\xff\xfe.jpg", jpeg);  // not UTF-8
    // One link points to a file and one to a folder; neither is followed, so nothing is listed
    // through them.
    std::filesystem::create_symlink(dir / "a.png", dir.path / "link.png");
    std::filesystem::create_symlink(dir.path / "sub", dir.path / "link-dir");
    // A FIFO with an image extension, whose opening for reading would wait for a writer.
    ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0644), 0);
  }

  TempDir dir;
  Bytes png, jpeg, webp, tiff;
};

// Expected row: the path relative to the fixture, the reported name, format, file size in bytes
// and header dimensions.
struct Expect {
  std::string rel, name, format;
  uint64_t size;
  uint32_t width, height;
};

// Only six files are listed. Extensions match in any case and after other dots in the name, and
// content must match the extension's format. .gif, .bmp, extensionless and dot-only names, links
// and the FIFO are skipped.
TEST_F(ScanTree, ListsImagesAndSkipsEverythingElse) {
  // A FIFO must not block the scan: run it with a deadline.
  auto fut = std::async(std::launch::async, [&] { return scan({dir.path.string()}); });
  // A 20-second bound turns a blocked scan into a failure here.
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "scan blocked";
  auto got = fut.get();
  ASSERT_TRUE(got) << got.error();

  // The name the scan reports for the non-UTF-8 file, in the lossy form it uses.
  const std::string bad = "\xef\xbf\xbd\xef\xbf\xbd.jpg";
  std::vector<Expect> expected = {
      {"a.png", "a.png", "Png", png.size(), 3, 2},
      {"B.JPG", "B.JPG", "Jpeg", jpeg.size(), 4, 5},
      {"photo.final.v2.Jpeg", "photo.final.v2.Jpeg", "Jpeg", jpeg.size(), 4, 5},
      {"sub/deeper/c.webp", "c.webp", "WebP", webp.size(), 6, 7},
      {"sub/d.TIF", "d.TIF", "Tiff", tiff.size(), 8, 9},
      {bad, bad, "Jpeg", jpeg.size(), 4, 5},
  };
  std::vector<Entry> want;
  for (auto& e : expected)
    want.push_back(Entry{(dir.path / e.rel).string(), e.name, e.format, e.size, e.width, e.height});
  // Fix the non-UTF-8 entry's path to its lossy form.
  want.back().path = dir.path.string() + "/" + bad;
  // Sorting both lists by path keeps the comparison independent of scan order.
  auto by_path = [](const Entry& a, const Entry& b) { return a.path < b.path; };
  std::vector<Entry> have = *got;
  std::sort(have.begin(), have.end(), by_path);
  std::sort(want.begin(), want.end(), by_path);
  EXPECT_EQ(have, want);
}

TEST_F(ScanTree, OrderIsLastGivenFirstAndDepthFirst) {
  // Given a folder then a file: the file comes first, then the folder's entries
  // in reverse listing order, each subfolder finished before its next sibling.
  TempDir t;
  std::filesystem::create_directories(t.path / "A" / "inner");
  write_file(t / "A/a1.png", png);
  write_file(t / "A/a2.png", png);
  write_file(t / "A/inner/i.png", png);
  write_file(t / "B.png", png);
  auto got = scan({t / "A", t / "B.png"});
  ASSERT_TRUE(got) << got.error();
  std::vector<std::string> want = {t / "B.png"};
  auto names = listing(t / "A");
  std::reverse(names.begin(), names.end());
  // The inner folder's one image takes the folder's place in the reversed listing, showing
  // depth-first descent.
  for (auto& n : names) want.push_back(n == "inner" ? t / "A/inner/i.png" : t / ("A/" + n));
  std::vector<std::string> have;
  for (auto& e : *got) have.push_back(e.path);
  EXPECT_EQ(have, want);
}

// Missing paths, links and a FIFO given directly are skipped without error, and a duplicate is
// listed twice. sub/ yields d.TIF and deeper/c.webp with no doubled separator in their paths.
TEST_F(ScanTree, GivenPathsCases) {
  struct Case {
    const char* what;
    std::vector<std::string> inputs;
    size_t count;
  };
  const Case cases[] = {
      {"nothing given", {}, 0},
      {"paths that do not exist", {dir / "missing.png", dir / "gone/x.jpg"}, 0},
      {"a link to an image", {dir / "link.png"}, 0},
      {"a link to a folder", {dir / "link-dir"}, 0},
      {"a FIFO given directly", {dir / "pipe.png"}, 0},
      {"the same file twice", {dir / "a.png", dir / "a.png"}, 2},
      {"a folder with a trailing slash", {dir / "sub/"}, 2},
  };
  for (auto& c : cases) {
    auto got = scan(c.inputs);
    ASSERT_TRUE(got) << c.what << ": " << got.error();
    EXPECT_EQ(got->size(), c.count) << c.what;
  }
  auto twice = scan({dir / "a.png", dir / "a.png"});
  ASSERT_EQ(twice->size(), 2u);
  // The two entries for the duplicate are equal field by field.
  EXPECT_EQ((*twice)[0], (*twice)[1]);
  auto slash = scan({dir / "sub/"});
  for (auto& e : *slash) EXPECT_EQ(e.path.find("//"), std::string::npos) << e.path;
}

// Root lists any folder, so the unreadable case runs in a child that drops to
// an unprivileged user; the child reports the scan's outcome through a pipe.
std::string scan_as_unprivileged(const std::vector<std::string>& inputs) {
  // The pipe carries one report string from the child to the parent.
  int fds[2];
  if (::pipe(fds) != 0) return "SKIP pipe";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string msg;
    // Only root drops privileges, and it sets the group before the user because a non-root process
    // cannot change its group afterwards.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      msg = "SKIP cannot drop privileges";
    } else {
      auto r = quarvel_core::scan(inputs);
      // The caller matches on "OK" with the entry count or "ERR" with the scan's error text.
      msg = r ? "OK " + std::to_string(r->size()) : "ERR " + r.error();
    }
    (void)!::write(fds[1], msg.data(), msg.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  // Reading ends at end of file, which comes when the child exits and its write end closes.
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

// A lossless WebP's header is shorter than the others: a 28-byte file is listed.
TEST(Scan, SmallLosslessWebpIsListed) {
  TempDir dir;
  write_file(dir / "tiny.webp", quarvel_test::tiny_lossless_webp(100, 100));
  auto entries = scan({dir.path.string()});
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].format, "WebP");
  // 28 is the whole file's size in bytes.
  EXPECT_EQ((*entries)[0].size, 28u);
  EXPECT_EQ((*entries)[0].width, 100u);
  EXPECT_EQ((*entries)[0].height, 100u);
}

// Every JPEG whose header libjpeg reads is listed with its size, whatever stray
// bytes stand between its segments, and is inspected and decoded as the file
// without them; one whose header libjpeg cannot read is left out.
TEST(Scan, JpegsThatLibjpegReadsAreListedAndOthersLeftOut) {
  TempDir dir;
  const std::vector<quarvel_test::HarmlessJpeg> readable = quarvel_test::harmless_jpegs();
  std::vector<std::string> names;
  for (size_t i = 0; i < readable.size(); ++i) {
    names.push_back("readable-" + std::to_string(i) + ".jpg");
    write_file(dir / names.back(), readable[i].file);
  }
  const Bytes& clean = readable[0].file;
  // Cuts the file 10 bytes past the start of the first quantisation-table segment (0xDB), so the
  // header ends mid-table.
  Bytes cut(clean.begin(), clean.begin() + ptrdiff_t(quarvel_test::jpeg_segment_at(clean, 0xDB) + 10));
  write_file(dir / "cut-in-a-table.jpg", cut);
  Bytes no_frame = clean;
  const size_t sof = quarvel_test::jpeg_segment_at(clean, 0xC0);
  // Removes the SOF0 segment: 2 marker bytes plus its big-endian length at sof+2, which counts its
  // own two bytes.
  no_frame.erase(no_frame.begin() + ptrdiff_t(sof), no_frame.begin() + ptrdiff_t(sof + 2 + (clean[sof + 2] << 8 | clean[sof + 3])));
  write_file(dir / "no-frame.jpg", no_frame);
  Bytes lossless_frame = clean;
  // Turns the frame marker into SOF3, the lossless process, which this scan leaves out.
  lossless_frame[sof + 1] = 0xC3;
  write_file(dir / "lossless-frame.jpg", lossless_frame);

  auto entries = scan({dir.path.string()});
  ASSERT_TRUE(entries) << entries.error();
  std::vector<std::string> listed;
  for (const Entry& e : *entries) {
    listed.push_back(e.name);
    // Every listed file is one of the readable ones, and all of them are 96x64.
    EXPECT_EQ(e.format, "Jpeg");
    EXPECT_EQ(e.width, 96u);
    EXPECT_EQ(e.height, 64u);
  }
  std::sort(listed.begin(), listed.end());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(listed, names);

  // With resize off the output keeps the stored size, so it can be compared with decoding the
  // intact file.
  quarvel_core::Pipeline whole = quarvel_test::fit(1000);
  whole.resize = false;
  for (size_t i = 0; i < readable.size(); ++i) {
    SCOPED_TRACE(readable[i].name);
    const std::string path = dir / ("readable-" + std::to_string(i) + ".jpg");
    auto details = quarvel_core::inspect(path, 400);
    ASSERT_TRUE(details) << details.error();
    EXPECT_EQ(details->width, 96u);
    EXPECT_EQ(details->height, 64u);
    auto image = quarvel_core::transform(path, whole);
    ASSERT_TRUE(image) << image.error();
    // Matching the intact file's pixels shows the stray bytes change nothing.
    EXPECT_TRUE(*image == quarvel_test::decode_ok(readable[i].intact));
  }
}

// Whether the tree or the locked folder is given, the whole scan fails with the OS error, even
// though the readable ok.png is also given.
TEST(Scan, UnreadableFolderAnywhereFailsTheWholeScan) {
  TempDir t;
  ::chmod(t.path.c_str(), 0755);
  std::filesystem::create_directories(t.path / "tree" / "locked");
  write_file(t / "tree/ok.png", encoded(gradient(2, 2), ImageFormat::Png));
  ::chmod((t / "tree").c_str(), 0755);
  ::chmod((t / "tree/ok.png").c_str(), 0644);
  ::chmod((t / "tree/locked").c_str(), 0);
  for (const auto& input : {t / "tree", t / "tree/locked"}) {
    const std::string got = scan_as_unprivileged({input, t / "tree/ok.png"});
    // Skips when a pipe could not be made or privileges could not be dropped.
    if (got.rfind("SKIP", 0) == 0) GTEST_SKIP() << got;
    EXPECT_EQ(got, "ERR Permission denied (os error 13)") << input;
  }
}

}  // namespace

// A TIFF whose directory read drops a tag that changes nothing is listed, in a
// folder and given by name, and converts; one that drops a tag that counts is
// passed over in a folder and named, with libtiff's words, when given.
TEST(Scan, TiffsThatDropATagAreListedByWhatTheTagChanges) {
  TempDir dir;
  std::vector<std::string> listed_names, given;
  std::vector<quarvel_core::LeftOut> expected_left_out;
  for (const auto& d : quarvel_test::harmless_drops()) {
    listed_names.push_back("harmless-" + std::to_string(listed_names.size()) + ".tif");
    write_file(dir / listed_names.back(), d.file);
    given.push_back(dir / listed_names.back());
  }
  size_t counted = 0;
  for (const auto& d : quarvel_test::damaged_tiffs()) {
    // Only drops whose libtiff message ends in "; tag ignored" are the counting kind used here.
    if (!d.error.ends_with("; tag ignored")) continue;
    const std::string path = dir / ("counts-" + std::to_string(counted++) + ".tif");
    write_file(path, d.file);
    given.push_back(path);
    expected_left_out.push_back({path, d.error});
  }
  // Guards against a fixture set with no counting drops, which would leave the checks empty.
  ASSERT_GT(counted, 0u);

  auto entries = scan({dir.path.string()});
  ASSERT_TRUE(entries) << entries.error();
  std::vector<std::string> listed;
  for (const Entry& e : *entries) listed.push_back(e.name);
  std::sort(listed.begin(), listed.end());
  std::sort(listed_names.begin(), listed_names.end());
  EXPECT_EQ(listed, listed_names);

  std::vector<quarvel_core::LeftOut> left_out;
  // Named directly, the same files yield the harmless entries and record each counting drop in
  // given order with libtiff's message.
  auto named = quarvel_core::scan_with_left_out(given, left_out);
  ASSERT_TRUE(named) << named.error();
  EXPECT_EQ(named->size(), listed_names.size());
  EXPECT_EQ(left_out, expected_left_out);

  quarvel_core::Pipeline whole = quarvel_test::fit(1000);
  whole.resize = false;
  for (const Entry& e : *entries) {
    SCOPED_TRACE(e.name);
    auto image = quarvel_core::transform(e.path, whole);
    ASSERT_TRUE(image) << image.error();
    // Each harmless file converts at full size to the fixture's width.
    EXPECT_EQ(image->width(), quarvel_test::kTagDropWidth);
  }
}
