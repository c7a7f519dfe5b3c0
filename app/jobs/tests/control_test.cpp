// Control of the active job: the word check, the empty slot, words queued before
// the request line and written after it, and the poisoned locks.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <utility>
#include <fcntl.h>
#include <unistd.h>

#include "jobs/job_control.hpp"
#include "poison.hpp"

namespace quarvel::jobs {
namespace {

struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    r = fds[0];
    w = fds[1];
  }
  ~Pipe() {
    if (r >= 0) ::close(r);
  }
  // Everything written so far; "" when nothing is there.
  std::string drain() {
    std::string out;
    char buf[256];
    for (ssize_t n; (n = ::read(r, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    return out;
  }
  // The write end is handed to the WorkerInput, which closes it.
  int take_w() { return std::exchange(w, -1); }
};

// The error text, "" on success.
std::string error_of(const Status& s) { return s ? "" : s.error(); }

struct Control : ::testing::Test {
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }
  AppState state;
  Pipe pipe;
  WorkerInputRef input;
  void activate() {
    input = make_worker_input(pipe.take_w());
    ASSERT_TRUE(state.active_job.with([&](WorkerInputRef& slot) { slot = input; }));
  }
  void start() {
    ASSERT_TRUE(input->with([](WorkerInput& in) { in.started = true; }));
  }
  std::vector<std::string> pending() {
    return *input->with([](WorkerInput& in) { return in.pending; });
  }
  std::chrono::steady_clock::time_point registered() {
    return *input->with([](WorkerInput& in) { return in.registered; });
  }
};

TEST_F(Control, OnlyTheThreeExactWordsAreActionsWhateverTheSlot) {
  for (const char* word : {"Pause", " pause", "pause ", "pause\n", "stop", ""}) {
    EXPECT_EQ(error_of(control_job(state, word)), kUnknownAction) << word;
  }
  // No lock is taken for the check, so even a poisoned slot answers it.
  poison(state.active_job);
  EXPECT_EQ(error_of(control_job(state, "Cancel")), kUnknownAction);
  EXPECT_EQ(error_of(control_job(state, "cancel")), kPoisonedLock);
}

TEST_F(Control, EmptySlotMeansNoActiveJob) {
  EXPECT_EQ(job_active(state), false);
  EXPECT_EQ(error_of(control_job(state, "cancel")), kNoActiveJob);
  activate();
  EXPECT_EQ(job_active(state), true);
}

TEST_F(Control, WordsBeforeTheStartAreQueuedInOrderThenWrittenDirectly) {
  activate();
  for (const char* word : {"pause", "resume", "cancel", "pause"}) EXPECT_TRUE(control_job(state, word)) << word;
  EXPECT_EQ(pending(), (std::vector<std::string>{"pause", "resume", "cancel", "pause"}));
  EXPECT_EQ(pipe.drain(), "");

  start();
  // Repeats reach the worker as they are; the paused state is the worker's business.
  EXPECT_TRUE(control_job(state, "resume"));
  EXPECT_TRUE(control_job(state, "resume"));
  EXPECT_EQ(pipe.drain(), "resume\nresume\n");
  EXPECT_EQ(pending().size(), 4u);
}

TEST_F(Control, WriteToAWorkerThatHasGoneFailsWithTheBrokenPipeText) {
  activate();
  start();
  ::close(std::exchange(pipe.r, -1));
  EXPECT_EQ(error_of(control_job(state, "resume")), "Broken pipe (os error 32)");
  // The slot still holds the job until its run is over.
  EXPECT_EQ(job_active(state), true);
}

TEST_F(Control, PoisonedWorkerInputFailsWithThePoisonedLockText) {
  activate();
  poison(*input);
  EXPECT_EQ(error_of(control_job(state, "pause")), kPoisonedLock);
  // The slot's own lock stays usable.
  EXPECT_EQ(job_active(state), true);
}

TEST_F(Control, WorkerInputClosesWhenItsLastHolderLetsGo) {
  activate();
  ASSERT_TRUE(state.active_job.with([](WorkerInputRef& slot) { slot.reset(); }));
  char c;
  EXPECT_EQ(::read(pipe.r, &c, 1), -1) << "still open while the job thread holds it";
  input.reset();
  EXPECT_EQ(::read(pipe.r, &c, 1), 0);
  EXPECT_EQ(error_of(control_job(state, "cancel")), kNoActiveJob);
}

// What a page loaded during the job learns: nothing while the slot is empty,
// the job as the job thread described it, and the last pause or resume that
// went through, queued or written.
TEST_F(Control, StatusTellsTheActiveJobItsDescriptionAndWhetherItIsPaused) {
  EXPECT_EQ(*job_status(state), nlohmann::json(nullptr));
  activate();
  EXPECT_EQ(job_status(state, registered())->dump(),
            R"({"elapsedMs":0,"job":null,"paths":[],"paused":false,"pipeline":null})");
  EXPECT_TRUE(control_job(state, "pause"));
  ASSERT_TRUE(input->with([](WorkerInput& in) {
    in.job_id = 7;
    in.described = {{"paths", {"/in/a.png", "/in/b.png"}}, {"pipeline", {{"format", "webp"}}}};
  }));
  EXPECT_EQ(job_status(state, registered())->dump(),
            R"({"elapsedMs":0,"job":7,"paths":["/in/a.png","/in/b.png"],"paused":true,"pipeline":{"format":"webp"}})");
  start();
  EXPECT_TRUE(control_job(state, "resume"));
  EXPECT_EQ((*job_status(state))["paused"], false);
  EXPECT_TRUE(control_job(state, "pause"));
  EXPECT_TRUE(control_job(state, "cancel"));
  EXPECT_EQ((*job_status(state))["paused"], true) << "a cancel changes nothing until the job has ended";
  // A word that does not reach the worker leaves the state as it was.
  ::close(std::exchange(pipe.r, -1));
  EXPECT_FALSE(control_job(state, "resume"));
  EXPECT_EQ((*job_status(state))["paused"], true);

  poison(*input);
  EXPECT_EQ(job_status(state).error(), kPoisonedLock);
  ASSERT_TRUE(state.active_job.with([](WorkerInputRef& slot) { slot.reset(); }));
  EXPECT_EQ(*job_status(state), nlohmann::json(nullptr));
  poison(state.active_job);
  EXPECT_EQ(job_status(state).error(), kPoisonedLock);
}

// How long the job has run counts from its registration in the slot, pauses
// included, whoever asks and whenever: a page loaded during the job goes on
// from it instead of from its own load.
TEST_F(Control, StatusTellsHowLongTheJobHasRun) {
  const auto before = std::chrono::steady_clock::now();
  activate();
  const auto since = registered();
  EXPECT_GE(since, before) << "registered when the job enters the slot";
  using std::chrono::milliseconds;
  for (auto [after, expected] : {std::pair{milliseconds(0), 0}, {milliseconds(999), 999}, {milliseconds(17'400), 17'400},
                                 {std::chrono::hours(5), 18'000'000}}) {
    EXPECT_EQ((*job_status(state, since + after))["elapsedMs"], expected);
  }
  EXPECT_TRUE(control_job(state, "pause"));
  EXPECT_EQ((*job_status(state, since + milliseconds(30'000)))["elapsedMs"], 30'000) << "a pause stops no clock";
  // A clock read before the registration (another thread's) gives no negative time.
  EXPECT_EQ((*job_status(state, since - milliseconds(5)))["elapsedMs"], 0);
}

TEST(IoErrorText, SystemErrorsCarryTheirNumberOthersTheirMessage) {
  EXPECT_EQ(io_error_text(std::error_code(ENOENT, std::system_category())), "No such file or directory (os error 2)");
  EXPECT_EQ(io_error_text(std::make_error_code(std::errc::broken_pipe)), "Broken pipe (os error 32)");
  auto other = std::make_error_code(std::io_errc::stream);
  EXPECT_EQ(io_error_text(other), other.message());
}

}  // namespace
}  // namespace quarvel::jobs
