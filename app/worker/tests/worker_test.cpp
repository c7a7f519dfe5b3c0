// The worker mode in-process, on pipes, with a stand-in engine that exposes the
// shared flags, so the control channel is checked without timing guesses.
#include "worker/worker.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

#include "worker/fd_io.hpp"
#include "worker/line_reader.hpp"
#include "worker/protocol.hpp"

namespace quarvel::worker {
namespace {

using namespace std::chrono_literals;
using quarvel_core::Control;
using quarvel_core::Pipeline;
using quarvel_core::ResultCallback;
using quarvel_core::ResultEntry;

bool eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 1000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return cond();
}

std::string request_line(std::vector<std::string> paths) {
  Pipeline p;
  p.format = "png";
  p.output = "/tmp/out";
  return Request{std::move(paths), p}.serialize() + "\n";
}

// One worker run on fresh pipes: the test writes its input and reads its output.
struct Harness {
  int in[2], out[2];
  std::atomic<Control*> control{nullptr};
  std::future<Status> done;

  Harness() {
    std::signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  }
  ~Harness() {
    end_input();
    if (done.valid()) done.wait();
    io::close_fd(out[0]);
    io::close_fd(out[1]);
    // in[0] belongs to the control thread, which stops at the end of input.
  }
  // The end of input ends the control thread, which then frees the flags a test
  // may have read. ThreadSanitizer does not take the end of input as ordering,
  // so one last line (empty, skipped) carries the test's reads over to the
  // thread through the pipe first.
  void end_input() {
    if (in[1] >= 0) (void)!::write(in[1], "\n", 1);
    io::close_fd(in[1]);
  }
  void send(std::string_view bytes) { ASSERT_TRUE(io::write_all(in[1], bytes).has_value()); }
  void start(Engine engine, std::optional<std::string> priority = std::nullopt) {
    Options o{in[0], out[1], std::move(priority),
              [this, engine](auto paths, const Pipeline& p, Control& c, const ResultCallback& cb) {
                control.store(&c);
                return engine(std::move(paths), p, c, cb);
              }};
    done = std::async(std::launch::async, [o] { return run(o); });
  }
  Status finish() {
    Status s = done.get();
    io::close_fd(out[1]);
    return s;
  }
  std::vector<std::string> lines() {
    io::LineReader r(out[0]);
    std::vector<std::string> all;
    for (auto o = r.next(); o.kind == io::LineReader::Kind::line; o = r.next()) all.push_back(o.text);
    return all;
  }
};

// Behaves like the batch: before each input waits while paused, skips once
// cancelled, else reports the start and the end.
Status fake_batch(std::vector<std::string> paths, const Pipeline&, Control& c, const ResultCallback& cb) {
  for (auto& p : paths) {
    while (c.paused.load() && !c.cancelled.load()) std::this_thread::sleep_for(5ms);
    if (c.cancelled.load()) continue;
    cb(ResultEntry{p, std::nullopt, 0, std::nullopt, {}});
    cb(ResultEntry{p, p + ".out", 10, std::nullopt, {p + ".out"}});
  }
  return {};
}

// Runs until cancelled (or a long while), reporting nothing.
Status until_cancelled(std::vector<std::string>, const Pipeline&, Control& c, const ResultCallback&) {
  eventually([&] { return c.cancelled.load(); });
  return {};
}

TEST(WorkerRun, ProcessesEveryInputAndEndsWithOneFinishedLine) {
  Harness h;
  h.send(request_line({"a.png", "b.png"}));
  h.start(fake_batch);
  ASSERT_TRUE(h.finish().has_value());
  auto lines = h.lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], R"({"type":"result","entry":{"path":"a.png","output":null,"size":0,"error":null,"outputs":[]}})");
  EXPECT_EQ(
      lines[1],
      R"({"type":"result","entry":{"path":"a.png","output":"a.png.out","size":10,"error":null,"outputs":["a.png.out"]}})");
  EXPECT_EQ(lines[4], R"({"type":"finished","error":null,"cancelled":false})");
}

TEST(WorkerRun, CancelInTheSameWriteAsTheRequestReachesTheControlThread) {
  Harness h;
  h.send(request_line({"a.png"}) + "cancel\n");
  h.start(until_cancelled);  // the input stays open: only the word can cancel
  ASSERT_TRUE(h.finish().has_value());
  EXPECT_EQ(h.lines(), std::vector<std::string>{R"({"type":"finished","error":null,"cancelled":true})"});
}

// A pause queued before the request went out holds from the first input on:
// the engine sees it on entry, not once the control thread is scheduled.
TEST(WorkerRun, WordsInTheSameWriteAsTheRequestHoldBeforeTheEngineStarts) {
  Harness h;
  h.send(request_line({"a.png"}) + "resume\npause\n");
  std::atomic<int> paused_on_entry{-1};
  h.start([&](std::vector<std::string> paths, const Pipeline& p, Control& c, const ResultCallback& cb) {
    paused_on_entry.store(c.paused.load() ? 1 : 0);
    return until_cancelled(std::move(paths), p, c, cb);
  });
  ASSERT_TRUE(eventually([&] { return paused_on_entry.load() >= 0; }));
  EXPECT_EQ(paused_on_entry.load(), 1);
  h.send("cancel\n");
  ASSERT_TRUE(h.finish().has_value());
}

TEST(WorkerRun, ControlWordsDriveTheFlags) {
  Harness h;
  h.send(request_line({"a.png"}));
  h.start(until_cancelled);
  ASSERT_TRUE(eventually([&] { return h.control.load() != nullptr; }));
  Control& c = *h.control.load();
  h.send("pause\n");
  ASSERT_TRUE(eventually([&] { return c.paused.load(); }));
  h.send("resume\r\n");
  ASSERT_TRUE(eventually([&] { return !c.paused.load(); }));
  // Near-words do nothing; the word after them proves they were read.
  h.send("Pause\npause \n pause\npause now\n\xff\xfe\nresume\npause\n");
  ASSERT_TRUE(eventually([&] { return c.paused.load(); }));
  EXPECT_FALSE(c.cancelled.load());
  h.send("cancel\n");
  ASSERT_TRUE(h.finish().has_value());
  EXPECT_TRUE(c.cancelled.load());
  // The run may end between the word's two stores: cancelled first, so that no
  // input starts in between, then the pause released.
  EXPECT_TRUE(eventually([&] { return !c.paused.load(); }));
  EXPECT_EQ(h.lines().back(), R"({"type":"finished","error":null,"cancelled":true})");
}

TEST(WorkerRun, EndOfInputCancelsAndReleasesAPause) {
  Harness h;
  h.send(request_line({"a.png", "b.png"}) + "pause\n");
  // Starts its inputs only once the pause has been seen, then waits in it.
  h.start([](auto paths, const Pipeline& p, Control& c, const ResultCallback& cb) {
    eventually([&] { return c.paused.load(); });
    return fake_batch(std::move(paths), p, c, cb);
  });
  ASSERT_TRUE(eventually([&] { return h.control.load() != nullptr && h.control.load()->paused.load(); }));
  h.end_input();
  ASSERT_TRUE(h.finish().has_value());
  EXPECT_EQ(h.lines(), std::vector<std::string>{R"({"type":"finished","error":null,"cancelled":true})"});
}

TEST(WorkerRun, EngineRefusalIsReportedInTheFinishedLine) {
  Harness h;
  h.send(request_line({"a.png"}));
  h.start([](auto, const Pipeline&, Control&, const ResultCallback&) -> Status {
    return fail("Invalid runtime settings");
  });
  ASSERT_TRUE(h.finish().has_value());
  EXPECT_EQ(h.lines(),
            std::vector<std::string>{R"({"type":"finished","error":"Invalid runtime settings","cancelled":false})"});
}

TEST(WorkerRun, ClosedOutputCancelsTheJobAndFailsTheRun) {
  Harness h;
  io::close_fd(h.out[0]);
  h.send(request_line({"a.png", "b.png", "c.png"}));
  std::atomic<int> calls{0};
  h.start([&](auto paths, const Pipeline& p, Control& c, const ResultCallback& cb) {
    calls++;
    return fake_batch(std::move(paths), p, c, [&](ResultEntry e) {
      calls++;
      cb(std::move(e));
    });
  });
  auto s = h.finish();
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error(), "Broken pipe (os error 32)");
  // The first failed line set cancelled: the input being processed ended, no other started.
  EXPECT_EQ(calls.load(), 1 + 2);
  EXPECT_TRUE(h.control.load()->cancelled.load());
}

TEST(WorkerRun, RequestFailuresAreReturnedBeforeAnyOutput) {
  struct Case {
    std::string input;
    std::string error_part;
  };
  const Case cases[] = {
      {"", "Brak żądania"},         {"\xff{}\n", "stream did not contain valid UTF-8"},
      {"\n", " at line 1 column "}, {"{\"paths\":[]}\n", "missing field `pipeline`"},
      {"cancel\n", "expected"},
  };
  for (const auto& c : cases) {
    Harness h;
    h.send(c.input);
    io::close_fd(h.in[1]);
    bool engine_ran = false;
    h.start([&](auto, const Pipeline&, Control&, const ResultCallback&) -> Status {
      engine_ran = true;
      return {};
    });
    auto s = h.finish();
    ASSERT_FALSE(s.has_value()) << c.input;
    EXPECT_NE(s.error().find(c.error_part), std::string::npos) << c.input << " -> " << s.error();
    EXPECT_FALSE(engine_ran);
    EXPECT_TRUE(h.lines().empty());
  }
}

TEST(Priority, OnlyTheExactWordsChangeTheNiceness) {
  const std::pair<std::optional<std::string>, std::optional<int>> cases[] = {
      {"high", -5},
      {"low", 10},
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"normal", std::nullopt},
      {"HIGH", std::nullopt},
      {" high", std::nullopt},
      {"low\n", std::nullopt},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(niceness_for(value), want) << value.value_or("<unset>");
}

}  // namespace
}  // namespace quarvel::worker
