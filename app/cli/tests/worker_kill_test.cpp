// The real worker killed at random moments of its job, again and again into one
// output folder: what stays there is complete outputs only, and no temporary file
// (on the replacing road, none once one more whole job has run).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <regex>
#include <thread>

#include "quarvel/core/pipeline.hpp"
#include "support.hpp"
#include "worker/child_process.hpp"
#include "worker/fd_io.hpp"
#include "worker/line_reader.hpp"
#include "worker/protocol.hpp"

namespace quarvel::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kInputs = 12;
constexpr int kKills = 20;

// Starts a worker on the request and leaves its input open (its end would
// cancel the job).
io::ChildProcess start_worker(const std::string& request) {
  auto child = io::ChildProcess::spawn(kBinary, {kBinary, "--quarvel-worker"});
  EXPECT_TRUE(child.has_value());
  EXPECT_TRUE(io::write_all(child->stdin_fd(), request).has_value());
  return std::move(*child);
}

// True when the folder's file system gives unnamed files (O_TMPFILE); without
// them publication falls back on hidden named temporary files.
bool unnamed_files_supported(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

// Two roads: new names beside the old ones (suffix), and replacement of the
// outputs already there, whose one named moment a kill can catch; what such a kill
// leaves, the next whole job removes.
TEST(WorkerKill, KilledWorkersLeaveOnlyCompleteOutputsAndNoTemporaryFile) {
  for (bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "replacing" : "suffix");
    TempDir dir;
    const std::string out = dir / "out";
    std::vector<std::string> paths;
    for (int i = 0; i < kInputs; ++i) {
      paths.push_back(dir / ("in/" + std::to_string(i) + ".png"));
      write_png(paths.back(), 1600, 1200, static_cast<unsigned>(i));
    }
    auto pipeline = quarvel_core::Pipeline::from_text(
        R"({"format":"png","quality":80,"maxWidth":4000,"maxHeight":4000,"resize":false,"crop":false,"output":")" +
        out + R"(","workers":2,"overwrite":)" + (replacing ? "true" : "false") + "}");
    ASSERT_TRUE(pipeline.has_value()) << pipeline.error();
    const std::string request = worker::Request{paths, *pipeline}.serialize() + "\n";
    auto whole_job = [&] {
      io::ChildProcess whole = start_worker(request);
      io::LineReader reader(whole.stdout_fd());
      std::string last;
      for (auto o = reader.next(); o.kind == io::LineReader::Kind::line; o = reader.next()) last = o.text;
      EXPECT_EQ(last, R"({"type":"finished","error":null,"cancelled":false})");
      whole.close_stdin();
      EXPECT_EQ(whole.wait().value_or(-1), 0);
    };

    // One whole job first: the reference output of every input, and the time
    // over which the kills are spread.
    const auto t0 = Clock::now();
    whole_job();
    const auto full = Clock::now() - t0;
    std::map<std::string, std::string> reference;  // input number -> output bytes
    for (int i = 0; i < kInputs; ++i) {
      const std::string name = out + "/" + std::to_string(i) + "-quarvel.png";
      ASSERT_TRUE(fs::exists(name)) << name;
      reference[std::to_string(i)] = read_file(name);
    }

    const auto seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int64_t> moment(0,
                                                  std::chrono::duration_cast<std::chrono::microseconds>(full).count());
    for (int k = 0; k < kKills; ++k) {
      io::ChildProcess child = start_worker(request);
      std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
      child.kill_and_reap();
    }
    if (replacing) whole_job();

    // Every name is a final name of one input, holding that input's whole output.
    const bool unnamed = unnamed_files_supported(out);
    const std::regex final_name(R"(([0-9]+)-quarvel(-[0-9]+)?\.png)");
    int outputs = 0;
    std::vector<std::string> left_behind;
    for (const auto& entry : fs::directory_iterator(out)) {
      const std::string name = entry.path().filename().string();
      std::smatch m;
      if (!std::regex_match(name, m, final_name)) {
        if (replacing || unnamed || !(name.starts_with(".") && name.ends_with(".tmp"))) left_behind.push_back(name);
        continue;
      }
      EXPECT_TRUE(read_file(entry.path().string()) == reference.at(m[1].str())) << name << " is not complete";
      ++outputs;
    }
    EXPECT_EQ(left_behind, std::vector<std::string>{});
    if (replacing) {
      EXPECT_EQ(outputs, kInputs);
    } else {
      EXPECT_GE(outputs, kInputs);
    }
    if (!unnamed) std::cout << "note: no O_TMPFILE in " << out << ", hidden temporary files were allowed\n";
  }
}

}  // namespace quarvel::testing
