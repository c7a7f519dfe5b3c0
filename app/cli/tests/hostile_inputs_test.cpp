// The real executable against inputs that changed under their names: a FIFO or
// a link where the scan saw an image, and names that are not valid UTF-8.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "quarvel/core/records.hpp"
#include "support.hpp"
#include "worker/child_process.hpp"
#include "worker/fd_io.hpp"
#include "worker/line_reader.hpp"
#include "worker/protocol.hpp"

namespace quarvel::testing {
namespace {

using quarvel_core::Pipeline;

// The final entries of a worker's job by input path, and its last line; nothing
// when the worker has not ended within the time (it is killed then).
struct WorkerOutcome {
  std::map<std::string, quarvel_core::ResultEntry> finals;
  std::string last;
};
std::optional<WorkerOutcome> run_worker(const std::vector<std::string>& paths, const Pipeline& pipeline) {
  auto child = io::ChildProcess::spawn(kBinary, {kBinary, "--quarvel-worker"});
  EXPECT_TRUE(child.has_value());
  if (!child) return std::nullopt;
  // The input stays open while the job runs: its end would cancel the job.
  EXPECT_TRUE(io::write_all(child->stdin_fd(), worker::Request{paths, pipeline}.serialize() + "\n").has_value());
  std::promise<std::vector<std::string>> read;
  auto lines = read.get_future();
  std::thread reader([&] {
    io::LineReader r(child->stdout_fd());
    std::vector<std::string> out;
    for (auto o = r.next(); o.kind == io::LineReader::Kind::line; o = r.next()) out.push_back(o.text);
    read.set_value(std::move(out));
  });
  // Generous: three small images take a fraction of a second; a worker stuck
  // on an input never ends by itself.
  const bool ended = lines.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!ended) child->kill_and_reap();
  reader.join();
  if (!ended) return std::nullopt;
  child->close_stdin();
  EXPECT_EQ(child->wait().value_or(-1), 0);
  WorkerOutcome o;
  for (const std::string& line : lines.get()) {
    o.last = line;
    auto ev = worker::Event::deserialize(line);
    if (!ev) continue;
    if (auto* r = std::get_if<worker::ResultEvent>(&ev->value); r && (r->entry.output || r->entry.error))
      o.finals[r->entry.path] = r->entry;
  }
  return o;
}

// A watched folder or a job list may name what the scan would have skipped: the
// worker answers each such input with its error and goes on with the rest.
TEST(HostileInputs, SwappedFifoAndLinkFailAloneAndTheWorkerEnds) {
  TempDir dir;
  write_png(dir / "in/target.png", 24, 16, 1);
  write_png(dir / "in/good.png", 24, 16, 2);
  const std::string fifo = dir / "in/x.png", link = dir / "in/link.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::symlink((dir / "in/target.png").c_str(), link.c_str()), 0);
  for (const char* extra : {"", R"(,"losslessOptimize":true)"}) {
    SCOPED_TRACE(*extra ? "lossless" : "chain");
    auto p = Pipeline::from_text(pipeline_json(dir / "out", std::string(extra) + R"(,"collision":"overwrite")"));
    ASSERT_TRUE(p.has_value()) << p.error();
    auto o = run_worker({fifo, link, dir / "in/good.png"}, *p);
    ASSERT_TRUE(o.has_value()) << "the worker did not end";
    EXPECT_EQ(o->last, R"({"type":"finished","error":null,"cancelled":false})");
    ASSERT_EQ(o->finals.size(), 3u);
    EXPECT_EQ(o->finals[fifo].error.value_or("(none)"), "Input is not a regular file");
    EXPECT_EQ(o->finals[link].error.value_or("(none)"), "Input is a symbolic link");
    EXPECT_FALSE(o->finals[dir / "in/good.png"].error);
  }
  EXPECT_TRUE(fs::exists(dir / "out/good-quarvel.png"));
  EXPECT_FALSE(fs::exists(dir / "out/link-quarvel.png"));
  EXPECT_FALSE(fs::exists(dir / "out/x-quarvel.png"));
}

// The listing shows a name that is not valid UTF-8 with U+FFFD in place of its
// bad bytes, the same text as a neighbour's valid name: the folder's scan lists
// both under it. Processing must not take that text for the other file, nor
// refuse the file whose own name it is.
TEST(HostileInputs, NamesThatAreNotUtf8FailWithoutTouchingAnotherFile) {
  TempDir dir;
  const std::string raw = dir / "in/photo\xff.png", shown = dir / "in/photo\xef\xbf\xbd.png";
  write_file(raw, image_bytes(24, 16, 1));
  write_png(shown, 20, 10, 2);
  write_png(dir / "in/plain.png", 24, 16, 3);
  fs::create_directories(dir / "data/pl.corvantis.quarvel");
  write_file(dir / "p.json",
             pipeline_json(dir / "out", R"(,"deleteOriginal":true,"filename":"{name}-{width}x{height}")"));
  auto r = run_program(kBinary, {kBinary, "--cli", "--pipeline", dir / "p.json", "--input", dir / "in"},
                       {{"XDG_DATA_HOME", dir / "data"}, {"QUARVEL_PRIORITY", std::nullopt}});
  EXPECT_EQ(r.code, 1) << r.err;
  std::vector<std::string> shown_finals;
  for (const auto& line : split_lines(r.out)) {
    auto ev = worker::Event::deserialize(line);
    ASSERT_TRUE(ev.has_value()) << line;
    auto* e = std::get_if<worker::ResultEvent>(&ev->value);
    if (!e || e->entry.path != shown || (!e->entry.error && !e->entry.output)) continue;
    shown_finals.push_back(e->entry.error.value_or(e->entry.output.value_or("")));
  }
  std::sort(shown_finals.begin(), shown_finals.end());
  EXPECT_EQ(shown_finals,
            (std::vector<std::string>{dir / "out/photo\xef\xbf\xbd-20x10.png", "File name is not valid UTF-8"}));
  EXPECT_EQ(read_file(raw), image_bytes(24, 16, 1));
  // The plain file and the valid name's file went their normal way.
  EXPECT_FALSE(fs::exists(dir / "in/plain.png"));
  EXPECT_FALSE(fs::exists(shown));
  std::vector<std::string> outputs;
  for (const auto& e : fs::directory_iterator(dir / "out")) outputs.push_back(e.path().filename());
  std::sort(outputs.begin(), outputs.end());
  EXPECT_EQ(outputs, (std::vector<std::string>{"photo\xef\xbf\xbd-20x10.png", "plain-24x16.png"}));
}

}  // namespace
}  // namespace quarvel::testing
