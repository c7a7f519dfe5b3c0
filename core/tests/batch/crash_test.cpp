// A batch killed at any moment leaves under final names only complete outputs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "../../src/batch/run_internal.hpp"
#include "batch_fixtures.hpp"

using namespace quarvel_core;
using batch_test::ScratchDir;

namespace {

constexpr int kInputs = 24;

// Distinct content per input, large enough that writing it takes a while.
std::string content_for(int index) {
  std::string s(600000 + 7919 * index, '\0');
  uint32_t x = 2463534242u + uint32_t(index);
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = char(x);
  }
  return s;
}

[[noreturn]] void child_batch(const std::string& out) {
  Pipeline p = batch_test::png_job(out, 100, 100);
  p.workers = 4;
  p.runtime = RuntimeOptions{};
  p.runtime->cpuThreads = 4;
  std::vector<std::string> inputs;
  for (int i = 0; i < kInputs; ++i) inputs.push_back("in" + std::to_string(i));
  InputStep step = [](const std::string& in, const Pipeline& copy) -> Result<ProcessResult> {
    std::string bytes = content_for(std::stoi(in.substr(2)));
    QV_TRY(pub, publish_through_temp(in, copy, [&](int fd, const std::string& tmp) {
             return publish_bytes(fd, tmp, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, in, copy,
                                  "png", in);
           }));
    return ProcessResult{pub.path, pub.size, {pub.path}};
  };
  Control control;
  auto r = run_with_step(
      inputs, p, control, [](ResultEntry) {}, step);
  _exit(r ? 0 : 3);
}

}  // namespace

namespace {

struct Outcome {
  int complete = 0;
  size_t entries = 0;
};

// Runs the batch in a child, kills it after `delay` (never when negative), and
// checks that every visible output is whole.
Outcome run_child(std::chrono::microseconds delay) {
  Outcome o;
  ScratchDir out;
  pid_t child = ::fork();
  if (child < 0) {
    ADD_FAILURE() << "fork failed";
    return o;
  }
  if (child == 0) child_batch(out.path());
  if (delay.count() >= 0) {
    std::this_thread::sleep_for(delay);
    ::kill(child, SIGKILL);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  if (delay.count() < 0) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto names = batch_test::list_dir(out.path());
  o.entries = names.size();
  for (const auto& name : names) {
    if (name.starts_with(".")) {
      // A temporary file: hidden, and named after the child.
      EXPECT_NE(name.find("-quarvel-" + std::to_string(child) + "-"), std::string::npos) << name;
      continue;
    }
    EXPECT_TRUE(name.starts_with("in") && name.ends_with("-quarvel.png")) << name;
    int index = std::stoi(name.substr(2));
    EXPECT_TRUE(batch_test::read_file(out / name) == content_for(index)) << name << " is incomplete";
    ++o.complete;
  }
  return o;
}

}  // namespace

TEST(Crash, KilledBatchLeavesOnlyCompleteOutputs) {
  // The whole run first, to spread the kills over its actual duration.
  auto t0 = std::chrono::steady_clock::now();
  Outcome whole = run_child(std::chrono::microseconds(-1));
  auto full = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
  EXPECT_EQ(whole.complete, kInputs);
  EXPECT_EQ(whole.entries, size_t(kInputs));  // no temporary file left

  constexpr int kSteps = 16;
  for (int i = 0; i < kSteps; ++i) {
    auto delay = full * i / kSteps;
    SCOPED_TRACE("killed after " + std::to_string(delay.count()) + " us");
    run_child(delay);
  }
}

namespace {

// Publication's link call, ending the process as soon as a hidden name exists:
// the moment between naming the replacement and renaming it over the target.
int link_then_die(const char* from, const char* to) {
  int r = std::string_view(from).starts_with("/proc/self/fd/")
              ? ::linkat(AT_FDCWD, from, AT_FDCWD, to, AT_SYMLINK_FOLLOW)
              : ::link(from, to);
  if (r == 0 && std::string_view(to).find("/.") != std::string_view::npos) ::raise(SIGKILL);
  return r;
}

enum class Moment { AtHiddenName, WhileWriting };

// Replaces `name` in `out` with `content` in a child killed at `moment`; returns
// the child's pid.
pid_t replace_and_die(const std::string& out, const std::string& content, bool unnamed, Moment moment) {
  pid_t child = ::fork();
  if (child != 0) return child;
  test_hooks::set_unnamed_temporaries(unnamed);
  if (moment == Moment::AtHiddenName) test_hooks::set_link_function(link_then_die);
  Pipeline p = batch_test::png_job(out, 100, 100);
  p.overwrite = true;
  (void)publish_through_temp("in0", p, [&](int fd, const std::string& tmp) {
    if (moment == Moment::WhileWriting) {
      (void)::write(fd, content.data(), content.size() / 2);
      ::raise(SIGKILL);
    }
    return publish_bytes(fd, tmp, {reinterpret_cast<const uint8_t*>(content.data()), content.size()}, "in0", p, "png",
                         "in0");
  });
  _exit(3);  // not reached: the kill comes first
}

}  // namespace

// A replacement killed at its one named moment, or while its content is written,
// leaves the old output whole under its name; whatever hidden file it left, the
// next publication into the folder removes, so none piles up.
TEST(Crash, KilledReplacementKeepsTheOldOutputAndLeavesNothingToALaterRun) {
  struct Row {
    const char* what;
    bool unnamed;
    Moment moment;
    size_t hidden_after_kill;
  };
  const Row rows[] = {
      {"unnamed file, killed once named", true, Moment::AtHiddenName, 1},
      {"unnamed file, killed while writing", true, Moment::WhileWriting, 0},
      {"named file, killed while writing", false, Moment::WhileWriting, 1},
  };
  const std::string old_content = content_for(1), new_content = content_for(2);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchDir out;
    if (row.unnamed && !batch_test::unnamed_files_supported(out.path())) continue;  // the named rows still run
    const std::string final_name = out / "in0-quarvel.png";
    batch_test::write_file(final_name, old_content);
    pid_t child = replace_and_die(out.path(), new_content, row.unnamed, row.moment);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    EXPECT_TRUE(batch_test::read_file(final_name) == old_content);
    std::vector<std::string> hidden;
    for (const auto& name : batch_test::list_dir(out.path()))
      if (name.starts_with(".")) hidden.push_back(name);
    ASSERT_EQ(hidden.size(), row.hidden_after_kill);
    for (const auto& name : hidden) EXPECT_EQ(name, ".in0-quarvel-" + std::to_string(child) + "-0.tmp");

    // A later run's publication into the same folder.
    Pipeline p = batch_test::png_job(out.path(), 100, 100);
    p.overwrite = true;
    auto later = publish_through_temp("in0", p, [&](int fd, const std::string& tmp) {
      return publish_bytes(fd, tmp, {reinterpret_cast<const uint8_t*>(new_content.data()), new_content.size()}, "in0",
                           p, "png", "in0");
    });
    ASSERT_TRUE(later) << later.error();
    EXPECT_EQ(batch_test::list_dir(out.path()), std::vector<std::string>{"in0-quarvel.png"});
    EXPECT_TRUE(batch_test::read_file(final_name) == new_content);
  }
}
