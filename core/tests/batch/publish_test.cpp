#include "quarvel/core/publish.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "batch_fixtures.hpp"

using namespace quarvel_core;
using batch_test::ScratchDir;

namespace {

const std::string kNew = "new content";  // what every publication writes

std::span<const uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

Pipeline pipeline_for(const std::string& out, const std::string& policy, bool overwrite_flag) {
  Pipeline p;
  p.output = out;
  p.overwrite = overwrite_flag;
  RuntimeOptions r;
  r.collision = policy;
  p.runtime = r;
  return p;
}

Result<Published> publish(const Pipeline& p, const std::string& input, const std::string& content,
                          std::string_view format = "webp", const std::string& base = "photo") {
  return publish_through_temp(base, p, [&](int fd, const std::string& tmp) {
    return publish_bytes(fd, tmp, as_bytes(content), input, p, format, base);
  });
}

void set_old_mtime(const std::string& path) {
  struct timeval tv[2] = {{1000000000, 0}, {1000000000, 0}};
  ::utimes(path.c_str(), tv);
}

time_t mtime_of(const std::string& path) {
  struct stat st;
  ::stat(path.c_str(), &st);
  return st.st_mtime;
}

}  // namespace

TEST(Publish, CandidateNames) {
  Pipeline none;
  Pipeline templ;
  templ.filename = "{name}";
  EXPECT_EQ(candidate_name("photo", none, "webp", 0), "photo-quarvel.webp");
  EXPECT_EQ(candidate_name("photo", none, "webp", 2), "photo-quarvel-2.webp");
  EXPECT_EQ(candidate_name("photo", templ, "png", 0), "photo.png");
  EXPECT_EQ(candidate_name("photo", templ, "png", 1), "photo-1.png");
  EXPECT_EQ(candidate_name("photo", templ, "jpeg", 0), "photo.jpeg");
}

// Every collision policy against every state of the target folder. Files named
// "0" and "1" in the table stand for photo-quarvel.webp and photo-quarvel-1.webp.
TEST(Publish, PolicyTable) {
  enum Situation { Free, Taken, TakenTwice, TargetIsSource };
  struct Row {
    std::string policy;
    bool flag;
    Situation situation;
    std::string result;  // final name, or the error text
    uint64_t size;
    std::map<std::string, std::string> folder;  // expected folder afterwards
  };
  const std::string n0 = "photo-quarvel.webp", n1 = "photo-quarvel-1.webp", n2 = "photo-quarvel-2.webp";
  const std::string ask = "Filename conflict: choose overwrite, skip or suffix before retrying";
  const std::string guard = "Nie można nadpisać pliku źródłowego";
  const std::vector<Row> rows = {
      {"suffix", false, Free, n0, 11, {{n0, kNew}}},
      {"skip", false, Free, n0, 11, {{n0, kNew}}},
      {"ask", false, Free, n0, 11, {{n0, kNew}}},
      {"overwrite", false, Free, n0, 11, {{n0, kNew}}},
      {"suffix", true, Free, n0, 11, {{n0, kNew}}},

      {"suffix", false, Taken, n1, 11, {{n0, "old0"}, {n1, kNew}}},
      {"skip", false, Taken, n0, 4, {{n0, "old0"}}},
      {"ask", false, Taken, ask, 0, {{n0, "old0"}}},
      {"overwrite", false, Taken, n0, 11, {{n0, kNew}}},
      {"skip", true, Taken, n0, 11, {{n0, kNew}}},

      {"suffix", false, TakenTwice, n2, 11, {{n0, "old0"}, {n1, "old-1"}, {n2, kNew}}},
      {"skip", false, TakenTwice, n0, 4, {{n0, "old0"}, {n1, "old-1"}}},
      {"ask", false, TakenTwice, ask, 0, {{n0, "old0"}, {n1, "old-1"}}},
      {"overwrite", false, TakenTwice, n0, 11, {{n0, kNew}, {n1, "old-1"}}},
      {"ask", true, TakenTwice, n0, 11, {{n0, kNew}, {n1, "old-1"}}},

      {"suffix", false, TargetIsSource, n1, 11, {{n0, "source"}, {n1, kNew}}},
      {"skip", false, TargetIsSource, n0, 6, {{n0, "source"}}},
      {"ask", false, TargetIsSource, ask, 0, {{n0, "source"}}},
      {"overwrite", false, TargetIsSource, guard, 0, {{n0, "source"}}},
      {"suffix", true, TargetIsSource, guard, 0, {{n0, "source"}}},
  };
  // Both temporary files: the unnamed one, and the named one of file systems
  // without O_TMPFILE.
  for (bool unnamed : {true, false}) {
    for (const auto& row : rows) {
      test_hooks::set_unnamed_temporaries(unnamed);
      SCOPED_TRACE(row.policy + (row.flag ? "+flag" : "") + " situation " + std::to_string(row.situation) +
                   (unnamed ? " unnamed" : " named"));
      ScratchDir out, in;
      std::string input = in / "photo.jpg";
      batch_test::write_file(input, "source");
      std::vector<std::string> preexisting;
      if (row.situation == Taken || row.situation == TakenTwice) {
        batch_test::write_file(out / n0, "old0");
        preexisting.push_back(n0);
      }
      if (row.situation == TakenTwice) {
        batch_test::write_file(out / n1, "old-1");
        preexisting.push_back(n1);
      }
      if (row.situation == TargetIsSource) {
        input = out / n0;
        batch_test::write_file(input, "source");
        preexisting.push_back(n0);
      }
      for (auto& f : preexisting) set_old_mtime(out / f);

      auto p = pipeline_for(out.path(), row.policy, row.flag);
      auto r = publish(p, input, kNew);
      if (r) {
        EXPECT_EQ(r->path, out / row.result);
        EXPECT_EQ(r->size, row.size);
      } else {
        EXPECT_EQ(r.error(), row.result);
      }
      std::map<std::string, std::string> seen;
      for (auto& name : batch_test::list_dir(out.path())) seen[name] = batch_test::read_file(out / name);
      EXPECT_EQ(seen, row.folder);  // also: no temporary file left behind
      for (auto& f : preexisting)
        if (row.folder.at(f) != kNew) {
          EXPECT_EQ(mtime_of(out / f), 1000000000) << f;
        }
    }
  }
  test_hooks::set_unnamed_temporaries(true);
}

// While the content is written it has no name in the output folder, so a
// process killed then leaves nothing; the named fallback shows its hidden file.
TEST(Publish, ContentHasNoNameUntilPublished) {
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    test_hooks::set_unnamed_temporaries(unnamed);
    for (std::string policy : {"suffix", "overwrite"}) {
      SCOPED_TRACE(policy);
      ScratchDir out, in;
      batch_test::write_file(in / "a.jpg", "source");
      auto p = pipeline_for(out.path(), policy, false);
      std::vector<std::string> while_writing;
      auto r = publish_through_temp("photo", p, [&](int fd, const std::string& tmp) {
        while_writing = batch_test::list_dir(out.path());
        EXPECT_EQ(is_unnamed_temp(tmp), unnamed) << tmp;
        return publish_bytes(fd, tmp, as_bytes(kNew), in / "a.jpg", p, "webp", "photo");
      });
      ASSERT_TRUE(r) << r.error();
      if (unnamed) {
        EXPECT_EQ(while_writing, std::vector<std::string>{});
      } else {
        ASSERT_EQ(while_writing.size(), 1u);
        EXPECT_EQ(while_writing[0], ".photo-quarvel-" + std::to_string(::getpid()) + "-0.tmp");
      }
      EXPECT_EQ(batch_test::list_dir(out.path()), std::vector<std::string>{"photo-quarvel.webp"});
      EXPECT_EQ(batch_test::read_file(r->path), kNew);
    }
  }
  test_hooks::set_unnamed_temporaries(true);
}

TEST(Publish, TemplateNamesTakeSuffixWithoutMarker) {
  ScratchDir out, in;
  batch_test::write_file(in / "a.jpg", "x");
  batch_test::write_file(out / "photo.png", "old");
  auto p = pipeline_for(out.path(), "suffix", false);
  p.filename = "{name}";
  auto r = publish(p, in / "a.jpg", kNew, "png");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->path, out / "photo-1.png");
}

TEST(Publish, OutputFolderWithTrailingSlash) {
  ScratchDir out, in;
  auto p = pipeline_for(out.path() + "/", "suffix", false);
  auto r = publish(p, in / "a.jpg", kNew, "jpeg");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->path, out / "photo-quarvel.jpeg");
}

TEST(Publish, WithoutHardLinksOnlyReplacementWorks) {
  // Such a file system has no unnamed files to link either.
  test_hooks::set_unnamed_temporaries(false);
  test_hooks::set_link_function([](const char*, const char*) {
    errno = EPERM;
    return -1;
  });
  for (std::string policy : {"suffix", "skip", "ask", "overwrite"}) {
    SCOPED_TRACE(policy);
    ScratchDir out, in;
    auto r = publish(pipeline_for(out.path(), policy, false), in / "a.jpg", kNew);
    if (policy == "overwrite") {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(batch_test::read_file(r->path), kNew);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "Atomowy eksport wymaga obsługi hard links: Operation not permitted (os error 1)");
      EXPECT_TRUE(batch_test::list_dir(out.path()).empty());
    }
  }
  test_hooks::set_link_function(nullptr);
  test_hooks::set_unnamed_temporaries(true);
}

// A final name longer than the file system allows fails with the system's own
// text for it, under every policy and temporary kind, before any temporary file
// is made; a name that only grows too long with its suffix fails the same way.
TEST(Publish, ANameTooLongFailsAsTheSystemSays) {
  const std::string too_long = "File name too long (os error 36)";
  const size_t longest = 255;  // what the scratch folder's file systems hold
  for (bool unnamed : {true, false}) {
    test_hooks::set_unnamed_temporaries(unnamed);
    for (std::string policy : {"suffix", "skip", "ask", "overwrite"}) {
      SCOPED_TRACE(std::string(unnamed ? "unnamed " : "named ") + policy);
      ScratchDir out, in;
      batch_test::write_file(in / "a.jpg", "source");
      auto p = pipeline_for(out.path(), policy, false);
      p.format = "webp";
      const std::string base(longest + 1 - std::string("-quarvel.webp").size(), 'n');
      bool made = false;
      auto r = publish_through_temp(base, p, [&](int fd, const std::string& tmp) {
        made = true;
        return publish_bytes(fd, tmp, as_bytes(kNew), in / "a.jpg", p, "webp", base);
      });
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), too_long);
      EXPECT_FALSE(made);
      EXPECT_TRUE(batch_test::list_dir(out.path()).empty());
    }
    {
      SCOPED_TRACE(unnamed ? "unnamed, grown by the suffix" : "named, grown by the suffix");
      ScratchDir out, in;
      auto p = pipeline_for(out.path(), "suffix", false);
      p.format = "webp";
      const std::string base(longest - std::string("-quarvel.webp").size(), 'n');
      const std::string taken = base + "-quarvel.webp";
      batch_test::write_file(out / taken, "old");
      auto r = publish(p, in / "a.jpg", kNew, "webp", base);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), too_long);
      EXPECT_EQ(batch_test::list_dir(out.path()), std::vector<std::string>{taken});
      EXPECT_EQ(batch_test::read_file(out / taken), "old");
    }
  }
  test_hooks::set_unnamed_temporaries(true);
}

TEST(Publish, WriteFailureLeavesNothing) {
  ScratchDir out, in;
  auto p = pipeline_for(out.path(), "suffix", false);
  auto r = publish_through_temp("photo", p, [&](int, const std::string& tmp) {
    int full = ::open("/dev/full", O_WRONLY);
    auto res = publish_bytes(full, tmp, as_bytes(kNew), in / "a.jpg", p, "webp", "photo");
    ::close(full);
    return res;
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No space left on device (os error 28)");
  EXPECT_TRUE(batch_test::list_dir(out.path()).empty());
}

TEST(Publish, TemporaryNameSkipsLeftovers) {
  ScratchDir out;
  std::string leftover = out / ("." + std::string("photo-quarvel-") + std::to_string(::getpid()) + "-0.tmp");
  batch_test::write_file(leftover, "leftover");
  auto t = create_temp(out.path(), "photo");
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->path, out / ("." + std::string("photo-quarvel-") + std::to_string(::getpid()) + "-1.tmp"));
  ::close(t->fd);
  EXPECT_EQ(batch_test::read_file(leftover), "leftover");

  auto missing = create_temp(out / "missing", "photo");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// A path the system reads cut short at a NUL names a folder that exists, so
// every temporary or final name "exists": each search must end with an error.
TEST(Publish, EveryNameSearchEnds) {
  ScratchDir out, in;
  const std::string cut = out.path() + std::string(1, '\0') + "x";
  const std::string exists = "File exists (os error 17)";

  auto temp = create_temp(cut, "photo");
  ASSERT_FALSE(temp);
  EXPECT_EQ(temp.error(), exists);

  // The final-name search under "suffix", reached past the folder check.
  auto named = create_temp(out.path(), "photo");
  ASSERT_TRUE(named) << named.error();
  auto p = pipeline_for(cut, "suffix", false);
  auto r = publish_bytes(named->fd, named->path, as_bytes(kNew), in / "a.jpg", p, "webp", "photo");
  ::close(named->fd);
  ::unlink(named->path.c_str());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), exists);

  // Replacement gives an unnamed file a hidden name before the rename.
  int unnamed = ::open(out.path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (unnamed >= 0) {
    const std::string tmp = "/proc/self/fd/" + std::to_string(unnamed);
    auto replaced = publish_bytes(unnamed, tmp, as_bytes(kNew), in / "a.jpg", pipeline_for(cut, "overwrite", false),
                                  "webp", "photo");
    ::close(unnamed);
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error(), exists);
  }

  // Through the front door the folder is refused before anything is created.
  for (std::string policy : {"suffix", "overwrite"}) {
    auto refused = publish(pipeline_for(cut, policy, false), in / "a.jpg", kNew);
    ASSERT_FALSE(refused) << policy;
    EXPECT_EQ(refused.error(), "Path contains a NUL character");
  }
  EXPECT_TRUE(batch_test::list_dir(out.path()).empty());
}

// The link is the arbiter: threads racing for one name all get distinct,
// complete files.
TEST(Publish, ConcurrentSuffixGivesDistinctCompleteFiles) {
  constexpr int kThreads = 8;
  for (int round = 0; round < 5; ++round) {
    ScratchDir out, in;
    auto p = pipeline_for(out.path(), "suffix", false);
    std::vector<Result<Published>> results(kThreads, quarvel::fail(std::string("not run")));
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) {
        }
        results[t] = publish(p, in / "a.jpg", "content of thread " + std::to_string(t) + std::string(50000, 'x'));
      });
    for (auto& th : threads) th.join();
    std::set<std::string> names;
    for (int t = 0; t < kThreads; ++t) {
      ASSERT_TRUE(results[t]) << results[t].error();
      names.insert(results[t]->path);
      EXPECT_EQ(batch_test::read_file(results[t]->path),
                "content of thread " + std::to_string(t) + std::string(50000, 'x'));
    }
    EXPECT_EQ(names.size(), size_t(kThreads));
    EXPECT_EQ(batch_test::list_dir(out.path()).size(), size_t(kThreads));
  }
}

// Replacing one name from many threads: each rename frees the temporary name
// for the next writer, which must never lose its file to a late cleanup.
TEST(Publish, ConcurrentOverwriteNeverLosesATemporaryFile) {
  constexpr int kThreads = 8, kEach = 25;
  ScratchDir out, in;
  batch_test::write_file(in / "a.jpg", "source");  // a source that resolves, as in a real run
  auto p = pipeline_for(out.path(), "overwrite", false);
  std::atomic<int> failures{0};
  std::string first_error;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto r = publish(p, in / "a.jpg", std::string(4096, char('a' + t)));
        if (!r && failures.fetch_add(1) == 0) first_error = r.error();
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0) << first_error;
  auto names = batch_test::list_dir(out.path());
  ASSERT_EQ(names, std::vector<std::string>{"photo-quarvel.webp"});
  std::string content = batch_test::read_file(out / names[0]);
  EXPECT_EQ(content, std::string(4096, content[0]));
}

namespace {

std::vector<std::string> g_links;  // every name the hooked link call was asked to make

int recording_link(const char* from, const char* to) {
  g_links.push_back(to);
  return std::string_view(from).starts_with("/proc/self/fd/")
             ? ::linkat(AT_FDCWD, from, AT_FDCWD, to, AT_SYMLINK_FOLLOW)
             : ::link(from, to);
}

int64_t now_ns() {
  struct timespec t;
  ::clock_gettime(CLOCK_REALTIME, &t);
  return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// A child that makes a temporary file in `folder` the way publication does and
// then ends at once (reaped, or left a zombie) or waits until its pipe closes;
// returns its pid and the name it made.
struct Maker {
  pid_t pid = -1;
  int release = -1;  // closing it ends a waiting maker
  std::string name;
};

Maker make_temp_in_child(const std::string& folder, bool wait) {
  int ready[2], hold[2];
  EXPECT_EQ(::pipe(ready), 0);
  EXPECT_EQ(::pipe(hold), 0);
  Maker m;
  m.pid = ::fork();
  if (m.pid == 0) {
    ::close(ready[0]);
    ::close(hold[1]);
    auto t = create_temp(folder, "photo");
    if (!t) _exit(2);
    (void)::write(t->fd, "partial", 7);
    char c = 1;
    (void)::write(ready[1], &c, 1);
    if (wait) (void)::read(hold[0], &c, 1);
    _exit(0);
  }
  ::close(ready[1]);
  ::close(hold[0]);
  char c = 0;
  EXPECT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  m.release = hold[1];
  m.name = ".photo-quarvel-" + std::to_string(m.pid) + "-0.tmp";
  return m;
}

void end_maker(Maker& m, bool reap) {
  if (m.release >= 0) ::close(m.release);
  m.release = -1;
  if (reap) {
    int status = 0;
    ::waitpid(m.pid, &status, 0);
  } else {
    // Gone but not reaped: a zombie holds its pid and nothing else.
    siginfo_t info{};
    ::waitid(P_PID, id_t(m.pid), &info, WEXITED | WNOWAIT);
  }
}

}  // namespace

// Replacement names the new file a second time only when the target exists:
// into a free name it is linked at once, with no hidden name to leave behind.
TEST(Publish, ReplacementNamesAHiddenFileOnlyOverAnExistingTarget) {
  if (!batch_test::unnamed_files_supported(ScratchDir().path())) GTEST_SKIP() << "no O_TMPFILE here";
  test_hooks::set_link_function(recording_link);
  const std::string hidden = ".photo-quarvel-" + std::to_string(::getpid()) + "-0.tmp";
  for (bool taken : {false, true}) {
    SCOPED_TRACE(taken ? "taken" : "free");
    ScratchDir out, in;
    batch_test::write_file(in / "a.jpg", "source");
    if (taken) batch_test::write_file(out / "photo-quarvel.webp", "old");
    g_links.clear();
    auto r = publish(pipeline_for(out.path(), "overwrite", false), in / "a.jpg", kNew);
    ASSERT_TRUE(r) << r.error();
    std::vector<std::string> want = {out / "photo-quarvel.webp"};
    if (taken) want.push_back(out / hidden);
    EXPECT_EQ(g_links, want);
    EXPECT_EQ(batch_test::list_dir(out.path()), std::vector<std::string>{"photo-quarvel.webp"});
    EXPECT_EQ(batch_test::read_file(out / "photo-quarvel.webp"), kNew);
  }
  test_hooks::set_link_function(nullptr);
}

// A later run removes the temporary names whose maker is gone, and only those:
// a live maker's file (locked, or its pid alive from before the file), other
// users' files and names this program does not make all stay.
TEST(Publish, StaleTemporariesGoAndLiveOnesStay) {
  ScratchDir out;
  const std::string self = std::to_string(::getpid());

  // Made by processes that ended, reaped or not: removed.
  Maker reaped = make_temp_in_child(out.path(), false);
  end_maker(reaped, true);
  Maker zombie = make_temp_in_child(out.path(), true);
  end_maker(zombie, false);
  // A maker still at work holds its file locked.
  Maker working = make_temp_in_child(out.path(), true);
  // Our own file, unlocked (as between its creation and its lock): our pid
  // started before it.
  const std::string own = ".photo-quarvel-" + self + "-7.tmp";
  batch_test::write_file(out / own, "ours");
  // Names of a dead pid that are not such temporary files.
  const std::string dead = std::to_string(reaped.pid);
  const std::vector<std::string> not_ours = {
      "photo-quarvel-" + dead + "-0.tmp",   ".photo-quarvel-" + dead + ".tmp",    ".photo-quarvel-x" + dead + "-0.tmp",
      ".-quarvel-" + dead + "-0.tmp",       ".photo-quarvel-" + dead + "-0.tmpx", ".photo-" + dead + "-0.tmp",
      ".photo-quarvel-" + dead + "-1a.tmp",
  };
  for (const auto& name : not_ours) batch_test::write_file(out / name, "other");
  const std::string folder_name = ".folder-quarvel-" + dead + "-0.tmp";
  ASSERT_EQ(::mkdir((out / folder_name).c_str(), 0700), 0);
  const std::string link_name = ".link-quarvel-" + dead + "-0.tmp";
  ASSERT_EQ(::symlink("photo-quarvel.webp", (out / link_name).c_str()), 0);
  const std::string foreign = ".foreign-quarvel-" + dead + "-0.tmp";
  batch_test::write_file(out / foreign, "theirs");
  const bool can_chown = ::chown((out / foreign).c_str(), 65534, 65534) == 0;

  EXPECT_EQ(remove_stale_temporaries(out.path()), can_chown ? 2u : 3u);
  std::set<std::string> left;
  for (const auto& name : batch_test::list_dir(out.path())) left.insert(name);
  std::set<std::string> want(not_ours.begin(), not_ours.end());
  want.insert({working.name, own, folder_name, link_name});
  if (can_chown) want.insert(foreign);
  EXPECT_EQ(left, want);

  // Once its maker has ended, its file goes too.
  end_maker(working, true);
  EXPECT_EQ(remove_stale_temporaries(out.path()), 1u);
  EXPECT_FALSE(batch_test::exists(out / working.name));
  EXPECT_TRUE(batch_test::exists(out / own));
  EXPECT_EQ(remove_stale_temporaries(out / "missing"), 0u);
  end_maker(zombie, true);
}

// Only names of exactly the form publication writes go, and only a file that is
// nothing but such a name: a user's look-alike hidden file, or a second name of
// the user's photo, stays although no live process could have made it.
TEST(Publish, StaleSweepTakesOnlyItsOwnNames) {
  ScratchDir out;
  Maker ended = make_temp_in_child(out.path(), false);
  end_maker(ended, true);
  const std::string dead = std::to_string(ended.pid);
  std::ifstream limit_file("/proc/sys/kernel/pid_max");
  uint64_t pid_max = 0;
  ASSERT_TRUE(limit_file >> pid_max);
  const auto name = [](const std::string& base, const std::string& pid, const std::string& n) {
    return "." + base + "-quarvel-" + pid + "-" + n + ".tmp";
  };
  struct Row {
    const char* what;
    std::string name;
    bool goes;
  };
  const Row rows[] = {
      {"its own name", ended.name, true},
      {"the last attempt", name("photo", dead, std::to_string(kTempAttempts - 1)), true},
      {"a base of dots that is a file name", name("...", dead, "0"), true},
      {"a pid with a leading zero", name("photo", "0" + dead, "0"), false},
      {"the pid limit itself", name("photo", std::to_string(pid_max), "0"), false},
      {"a pid far above the limit", name("photo", "2147483647", "0"), false},
      {"a counter at its bound", name("photo", dead, std::to_string(kTempAttempts)), false},
      {"a counter with a leading zero", name("photo", dead, "01"), false},
      {"a counter of zeros", name("photo", dead, "00"), false},
      {"a base of \".\"", name(".", dead, "0"), false},
      {"a base of \"..\"", name("..", dead, "0"), false},
      {"a base holding a backslash", name("a\\b", dead, "0"), false},
  };
  for (const auto& row : rows)
    if (row.name != ended.name) batch_test::write_file(out / row.name, "the user's");
  // A second hard link of the user's photo under a name of the right form.
  batch_test::write_file(out / "photo.jpg", "the user's photo");
  const std::string second = name("photo.jpg", dead, "0");
  ASSERT_EQ(::link((out / "photo.jpg").c_str(), (out / second).c_str()), 0);

  remove_stale_temporaries(out.path());
  for (const auto& row : rows) EXPECT_EQ(batch_test::exists(out / row.name), !row.goes) << row.what;
  EXPECT_TRUE(batch_test::exists(out / second)) << "a second name of a photo";
  EXPECT_EQ(batch_test::read_file(out / "photo.jpg"), "the user's photo");
}

// A pid keeps a file only while its process lives and started before the file
// last changed: a later process under the same pid is not its maker.
TEST(Publish, PidRuleOfStaleTemporaries) {
  ScratchDir out;
  Maker gone = make_temp_in_child(out.path(), false);
  end_maker(gone, true);
  const int64_t hour = int64_t(3600) * 1'000'000'000;
  struct Row {
    const char* what;
    int pid;
    int64_t changed_ns;
    bool may_live;
  };
  const Row rows[] = {
      {"this process, a file of now", ::getpid(), now_ns(), true},
      {"this process, a file from before it started", ::getpid(), now_ns() - 24 * hour, false},
      {"the first process, a file of now", 1, now_ns(), true},
      {"a process that ended", gone.pid, now_ns(), false},
  };
  for (const auto& row : rows) EXPECT_EQ(test_hooks::maker_may_live(row.pid, row.changed_ns), row.may_live) << row.what;
}
