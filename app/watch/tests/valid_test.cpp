/*
 * Tests valid, which checks a watch folder record and returns the text of the first rule it
 * breaks. The cases fix the order: identifier, then settings, then source folder; among the output
 * rules, preserving originals comes before the absolute path check, and creating the output folder
 * comes before the separation check. good builds a passing record over the "in" and "out" folders,
 * and check spoils one field of it and returns "" on success or the error text.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "quarvel/core/publish.hpp"
#include "storage/tests/fixture.hpp"
#include "watch/folder.hpp"

using namespace quarvel::watch;
using quarvel::testing::TempDir;
namespace fs = std::filesystem;

namespace {

struct WatchValid : ::testing::Test {
  TempDir dir;
  std::string in = dir.file("in");
  std::string out = dir.file("out");

  void SetUp() override { fs::create_directory(in); }

  // A record that passes, for the cases to spoil one thing of.
  WatchFolder good() const {
    WatchFolder f;
    f.id = "inbox";
    f.folder = in;
    f.pipeline.output = out;
    return f;
  }
  std::string check(const std::function<void(WatchFolder&)>& change) const {
    WatchFolder f = good();
    change(f);
    auto r = valid(f);
    return r ? "" : r.error();
  }
};

// System errors come back in the "text (os error N)" form; kNul is the core library's message for
// a path holding a NUL byte.
const std::string kMissing = "No such file or directory (os error 2)";
const std::string kNul(quarvel_core::kNulInPath);

}  // namespace

// Identifiers run from 1 to 40 bytes; underscore, blank, dot, slash, non-ASCII and empty are
// refused. Detection and notification values must match exactly in case, the polling interval lies
// in 5..300 and the stability delay in 1..60, both ends included.
TEST_F(WatchValid, IdentifierAndSettings) {
  struct Case {
    const char* name;
    std::function<void(WatchFolder&)> change;
    std::string error;
  } cases[] = {
      {"good", [](WatchFolder&) {}, ""},
      {"40 bytes", [](WatchFolder& f) { f.id = std::string(40, 'a'); }, ""},
      {"uuid", [](WatchFolder& f) { f.id = "3f2a9c4e-1b7d-4e8a-9f00-aa12bc34de56"; }, ""},
      {"41 bytes", [](WatchFolder& f) { f.id = std::string(41, 'a'); }, kInvalidIdentifier},
      {"empty id", [](WatchFolder& f) { f.id = ""; }, kInvalidIdentifier},
      {"underscore", [](WatchFolder& f) { f.id = "a_b"; }, kInvalidIdentifier},
      {"blank", [](WatchFolder& f) { f.id = "a b"; }, kInvalidIdentifier},
      {"dot", [](WatchFolder& f) { f.id = "a.b"; }, kInvalidIdentifier},
      {"non-ascii", [](WatchFolder& f) { f.id = "caf\xc3\xa9"; }, kInvalidIdentifier},
      {"id before interval",
       [](WatchFolder& f) {
         // Two faults at once: the identifier error is reported, so the identifier is checked
         // first.
         f.id = "a/b";
         f.pollingInterval = 1;
       },
       kInvalidIdentifier},
      {"Events", [](WatchFolder& f) { f.detection = "Events"; }, kInvalidSettings},
      {"poll", [](WatchFolder& f) { f.detection = "poll"; }, kInvalidSettings},
      {"polling", [](WatchFolder& f) { f.detection = "polling"; }, ""},
      {"none", [](WatchFolder& f) { f.notifications = "none"; }, kInvalidSettings},
      {"Errors", [](WatchFolder& f) { f.notifications = "Errors"; }, kInvalidSettings},
      {"all", [](WatchFolder& f) { f.notifications = "all"; }, ""},
      {"off", [](WatchFolder& f) { f.notifications = "off"; }, ""},
      {"interval 4", [](WatchFolder& f) { f.pollingInterval = 4; }, kInvalidSettings},
      {"interval 5", [](WatchFolder& f) { f.pollingInterval = 5; }, ""},
      {"interval 300", [](WatchFolder& f) { f.pollingInterval = 300; }, ""},
      {"interval 301", [](WatchFolder& f) { f.pollingInterval = 301; }, kInvalidSettings},
      {"interval 1000", [](WatchFolder& f) { f.pollingInterval = 1000; }, kInvalidSettings},
      {"delay 0", [](WatchFolder& f) { f.stabilityDelay = 0; }, kInvalidSettings},
      {"delay 1", [](WatchFolder& f) { f.stabilityDelay = 1; }, ""},
      {"delay 60", [](WatchFolder& f) { f.stabilityDelay = 60; }, ""},
      {"delay 61", [](WatchFolder& f) { f.stabilityDelay = 61; }, kInvalidSettings},
      {"settings before folder",
       [](WatchFolder& f) {
         // The settings error wins over a missing folder.
         f.stabilityDelay = 61;
         f.folder = "/nonexistent/q";
       },
       kInvalidSettings},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.change), c.error) << c.name;
}

TEST_F(WatchValid, FoldersAndPipeline) {
  std::string file = dir.write("file.jpg", "x");
  fs::create_directory(dir.file("input"));
  fs::create_symlink(in, dir.file("in-link"));
  fs::create_directory(in + "/deep");
  // Output may not equal, lie inside or contain the source, also through a link; "input" passes,
  // so paths are compared by component rather than by text, and "in/../out" passes, so dots are
  // resolved before comparing.
  struct Case {
    const char* name;
    std::function<void(WatchFolder&)> change;
    std::string error;
  } cases[] = {
      {"missing folder", [&](WatchFolder& f) { f.folder = dir.file("nope"); }, kMissing},
      {"empty folder", [](WatchFolder& f) { f.folder = ""; }, kMissing},
      {"file as folder", [&](WatchFolder& f) { f.folder = file; }, kSelectSourceFolder},
      {"folder through a link", [&](WatchFolder& f) { f.folder = dir.file("in-link"); }, ""},
      {"overwrite first",
       [](WatchFolder& f) {
         // Overwrite with an empty output reports preserving originals, not the empty path, so
         // that rule runs first.
         f.pipeline.overwrite = true;
         f.pipeline.output = "";
       },
       kPreserveOriginals},
      {"delete original", [](WatchFolder& f) { f.pipeline.deleteOriginal = true; }, kPreserveOriginals},
      {"empty output", [](WatchFolder& f) { f.pipeline.output = ""; }, kAbsoluteOutput},
      {"relative output", [](WatchFolder& f) { f.pipeline.output = "out"; }, kAbsoluteOutput},
      {"tilde output", [](WatchFolder& f) { f.pipeline.output = "~/out"; }, kAbsoluteOutput},
      {"file in the way", [&](WatchFolder& f) { f.pipeline.output = file; }, "File exists (os error 17)"},
      {"file as a parent", [&](WatchFolder& f) { f.pipeline.output = file + "/sub"; }, "Not a directory (os error 20)"},
      {"output is source", [&](WatchFolder& f) { f.pipeline.output = in; }, kSeparateFolders},
      {"output inside", [&](WatchFolder& f) { f.pipeline.output = in + "/deep"; }, kSeparateFolders},
      {"output around", [&](WatchFolder& f) { f.pipeline.output = dir.path().string(); }, kSeparateFolders},
      {"output is root", [](WatchFolder& f) { f.pipeline.output = "/"; }, kSeparateFolders},
      {"output through a link into the source",
       [&](WatchFolder& f) { f.pipeline.output = dir.file("in-link") + "/deep"; }, kSeparateFolders},
      {"shared text prefix only", [&](WatchFolder& f) { f.pipeline.output = dir.file("input"); }, ""},
      {"dots in output", [&](WatchFolder& f) { f.pipeline.output = in + "/../out"; }, ""},
      // Cut at the NUL, either path would name another folder.
      {"NUL in folder", [&](WatchFolder& f) { f.folder = in + std::string(1, '\0') + "/x"; }, kNul},
      {"NUL in output", [&](WatchFolder& f) { f.pipeline.output = dir.file("cut") + std::string(1, '\0') + "/x"; },
       kNul},
      {"NUL in a relative output", [&](WatchFolder& f) { f.pipeline.output = "o" + std::string(1, '\0') + out; },
       kAbsoluteOutput},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.change), c.error) << c.name;
  // The NUL output is refused before anything is made; cut at the NUL it would have named "cut".
  EXPECT_FALSE(fs::exists(dir.file("cut")));
}

TEST_F(WatchValid, CreatesTheOutputFolderWithItsParents) {
  WatchFolder f = good();
  // A trailing slash is accepted, and every missing parent is made.
  f.pipeline.output = dir.file("a/b/c/");
  ASSERT_TRUE(valid(f));
  EXPECT_TRUE(fs::is_directory(dir.file("a/b/c")));
  // Once there it counts as created.
  EXPECT_TRUE(valid(f));

  // Created before the separation check refuses it, and left behind.
  f.pipeline.output = in + "/made/here";
  // The folder is made and then refused by the separation check, and it stays on disk.
  EXPECT_EQ(valid(f).error(), kSeparateFolders);
  EXPECT_TRUE(fs::is_directory(in + "/made/here"));

  // The process's file-creation mask applies.
  mode_t old = umask(027);
  f.pipeline.output = dir.file("masked/x");
  auto r = valid(f);
  umask(old);
  ASSERT_TRUE(r) << r.error();
  struct stat st;
  ASSERT_EQ(stat(dir.file("masked").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
}

TEST_F(WatchValid, RelativeSourceFolderResolvesAgainstTheWorkingDirectory) {
  char* old = getcwd(nullptr, 0);
  // valid resolves a relative folder against the working directory at call time, so both calls run
  // inside dir and the old directory is restored before the results are checked.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  WatchFolder f = good();
  f.folder = "in";
  auto ok = valid(f);
  f.folder = "missing";
  auto missing = valid(f);
  ASSERT_EQ(chdir(old), 0);
  free(old);
  EXPECT_TRUE(ok) << ok.error();
  EXPECT_EQ(missing.error(), kMissing);
}
