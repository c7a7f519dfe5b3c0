// The real inotify watcher on temporary folders. Waits are bounded and only
// ever for something that must happen.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>

#include "storage/tests/fixture.hpp"
#include "watch/watcher.hpp"

using namespace quarvel::watch;
using quarvel::testing::TempDir;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Counts deliveries; waits until the count passes a mark.
struct Deliveries {
  std::mutex m;
  std::condition_variable cv;
  int count = 0;
  std::function<void()> handler() {
    return [this] {
      {
        std::lock_guard l(m);
        ++count;
      }
      cv.notify_all();
    };
  }
  int now() {
    std::lock_guard l(m);
    return count;
  }
  bool after(int mark) {
    std::unique_lock l(m);
    return cv.wait_for(l, 10s, [&] { return count > mark; });
  }
};

struct InotifyWatcher : ::testing::Test {
  TempDir dir;
  std::string root = dir.file("in");
  Deliveries got;
  void SetUp() override { fs::create_directory(root); }
};

// The inotify descriptors this process holds, with whether each is close-on-exec.
std::vector<bool> inotify_fds_cloexec() {
  std::vector<bool> out;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = fs::read_symlink(e.path(), ec);
    if (ec || target.string() != "anon_inode:inotify") continue;
    int fd = std::stoi(e.path().filename().string());
    out.push_back((fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0);
  }
  return out;
}

}  // namespace

TEST_F(InotifyWatcher, ReportsChangesInTheFolderUntilItIsDropped) {
  auto w = inotify_watcher(got.handler(), root, false);
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ(inotify_fds_cloexec(), std::vector<bool>{true});

  int mark = got.now();
  dir.write("in/a.jpg", "a");
  EXPECT_TRUE(got.after(mark));

  w->reset();  // joins the watcher's thread: nothing is delivered afterwards
  mark = got.now();
  dir.write("in/b.jpg", "b");
  EXPECT_EQ(got.now(), mark);
  EXPECT_TRUE(inotify_fds_cloexec().empty());
}

TEST_F(InotifyWatcher, RecursiveWatchesFollowNewSubfolders) {
  fs::create_directories(root + "/old/deep");
  auto w = inotify_watcher(got.handler(), root, true);
  ASSERT_TRUE(w) << w.error();

  int mark = got.now();
  dir.write("in/old/deep/a.jpg", "a");
  EXPECT_TRUE(got.after(mark));

  mark = got.now();
  fs::create_directory(root + "/new");
  EXPECT_TRUE(got.after(mark));
  // Wait until the delivery for the new folder is done, then write into it: its
  // watch was added before that delivery.
  mark = got.now();
  dir.write("in/new/b.jpg", "b");
  EXPECT_TRUE(got.after(mark));
}

TEST_F(InotifyWatcher, AFolderThatCannotBeWatchedIsAnError) {
  auto missing = inotify_watcher(got.handler(), dir.file("nope"), false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  std::string file = dir.write("file.jpg", "x");
  auto not_dir = inotify_watcher(got.handler(), file, true);
  ASSERT_FALSE(not_dir);
  EXPECT_EQ(not_dir.error(), "Not a directory (os error 20)");
  EXPECT_TRUE(inotify_fds_cloexec().empty());  // nothing left open by a failure
}

TEST_F(InotifyWatcher, AFolderThatIsRemovedAndMadeAgainIsWatchedAgain) {
  auto w = inotify_watcher(got.handler(), root, false, 20ms);
  ASSERT_TRUE(w) << w.error();
  int mark = got.now();
  fs::remove_all(root);
  EXPECT_TRUE(got.after(mark));

  mark = got.now();
  fs::create_directory(root);  // noticed by the watcher's retry
  EXPECT_TRUE(got.after(mark));
  mark = got.now();
  dir.write("in/again.jpg", "x");
  EXPECT_TRUE(got.after(mark));
}
