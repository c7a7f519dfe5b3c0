// bench-deps: quarvel_core
// The command line against the engine's own batch on the batch benchmark's
// corpus and pipeline (fit into 1920x1920, Lanczos3, JPEG quality 82): once
// through quarvel_core::run in this process, once through `quarvel --cli` (scan,
// job recorded in a database, a worker process, every result line stored and
// copied). Rounds alternate; medians are compared. The worker, the pipes and
// the database should cost almost nothing: the budget is +5%.
//
//   cli_bench [--quarvel PATH] [--jpegs N] [--pngs N] [--megapixels M]
//             [--threads T] [--rounds R] [--dir PATH]
// The executable defaults to ../app/quarvel beside this program. The corpus is
// the batch benchmark's, kept in --dir and reused when present.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "batch_corpus.hpp"
#include "bench_tools.hpp"
#include "quarvel/core/codec.hpp"
#include "quarvel/core/engine.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace quarvel_core;

struct Options {
  std::string quarvel;
  int jpegs = 24, pngs = 12;
  double megapixels = 12;
  int threads = 4;
  int rounds = 3;
  std::string dir = (fs::temp_directory_path() / "quarvel-batch-bench").string();
};

// The same files, names and content as the batch benchmark makes.
std::vector<std::string> corpus(const Options& o, ImageFormat format, int count) {
  std::vector<std::string> out;
  for (auto& f : batch_bench::corpus(o.dir, o.megapixels, format, count)) out.push_back(f.path);
  return out;
}

std::string pipeline_text(const Options& o, const std::string& output) {
  const std::string t = std::to_string(o.threads);
  return R"({"format":"jpeg","quality":82,"maxWidth":1920,"maxHeight":1920,"resize":true,"crop":false,"output":")" +
         output + R"(","workers":)" + t + R"(,"interpolation":"lanczos3","resizeFit":"contain",)" +
         R"("runtime":{"cpuThreads":)" + t + R"(,"collision":"overwrite"}})";
}

// CPU time of the last run (user + system, all threads and processes).
double last_cpu = 0;

double engine_run(const std::vector<std::string>& paths, const Pipeline& pipeline) {
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  Control control;
  std::atomic<int> failures{0};
  auto t0 = Clock::now();
  auto s = run(paths, pipeline, control, [&](ResultEntry e) {
    if (e.error) failures++;
  });
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  getrusage(RUSAGE_SELF, &after);
  last_cpu = bench_tools::cpu_seconds(after) - bench_tools::cpu_seconds(before);
  if (!s || failures) {
    std::fprintf(stderr, "engine run failed: %s\n", s ? "a file failed" : s.error().c_str());
    std::exit(1);
  }
  return secs;
}

double cli_run(const Options& o, const std::vector<std::string>& paths, const std::string& pipeline_file,
               const std::string& data) {
  std::vector<std::string> argv{o.quarvel, "--cli", "--pipeline", pipeline_file};
  for (const auto& p : paths) {
    argv.push_back("--input");
    argv.push_back(p);
  }
  auto t0 = Clock::now();
  const pid_t pid = bench_tools::start({argv, {"XDG_DATA_HOME=" + data, "QUARVEL_PRIORITY"}, false, true});
  if (pid < 0) {
    std::fprintf(stderr, "cannot start %s\n", o.quarvel.c_str());
    std::exit(1);
  }
  // The command line waits for its worker, so its usage includes the worker's.
  const bench_tools::Exit x = bench_tools::wait(pid);
  last_cpu = x.cpu;
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!x.ok) {
    std::fprintf(stderr, "quarvel --cli failed\n");
    std::exit(1);
  }
  return secs;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  o.quarvel = bench_tools::built_quarvel();
  for (bench_tools::Args a(argc, argv); a.next();) {
    if (a.is("--quarvel"))
      o.quarvel = a.value();
    else if (a.is("--jpegs"))
      o.jpegs = std::stoi(a.value());
    else if (a.is("--pngs"))
      o.pngs = std::stoi(a.value());
    else if (a.is("--megapixels"))
      o.megapixels = std::stod(a.value());
    else if (a.is("--threads"))
      o.threads = std::stoi(a.value());
    else if (a.is("--rounds"))
      o.rounds = std::max(1, std::stoi(a.value()));
    else if (a.is("--dir"))
      o.dir = a.value();
    else
      a.unknown();
  }
  bench_tools::require_quarvel(o.quarvel);

  auto paths = corpus(o, ImageFormat::Jpeg, o.jpegs);
  for (auto& p : corpus(o, ImageFormat::Png, o.pngs)) paths.push_back(p);
  std::string tmpl = (fs::temp_directory_path() / "qv-cli-bench-XXXXXX").string();
  const fs::path work = ::mkdtemp(tmpl.data());
  const std::string data = bench_tools::data_home(work);
  const std::string out_engine = (work / "out-engine").string(), out_cli = (work / "out-cli").string();
  const std::string pipeline_file = (work / "pipeline.json").string();
  std::ofstream(pipeline_file) << pipeline_text(o, out_cli);
  auto pipeline = Pipeline::from_text(pipeline_text(o, out_engine));
  if (!pipeline) {
    std::fprintf(stderr, "pipeline: %s\n", pipeline.error().c_str());
    return 1;
  }

  std::printf("corpus: %d JPEG + %d PNG of %.1f MP in %s; fit 1920x1920, Lanczos3, JPEG q82, %d threads\n", o.jpegs,
              o.pngs, o.megapixels, o.dir.c_str(), o.threads);
  // A warm-up of each, so that both start with the corpus in the page cache.
  engine_run(paths, *pipeline);
  cli_run(o, paths, pipeline_file, data);
  std::vector<double> engine, cli, engine_cpu, cli_cpu;
  for (int r = 0; r < o.rounds; ++r) {
    engine.push_back(engine_run(paths, *pipeline));
    engine_cpu.push_back(last_cpu);
    cli.push_back(cli_run(o, paths, pipeline_file, data));
    cli_cpu.push_back(last_cpu);
  }
  const double e = median(engine), c = median(cli);
  const double n = double(paths.size());
  std::printf("engine batch, in process:        median %.3f s over %d rounds (%.2f images/s)\n", e, o.rounds, n / e);
  std::printf("quarvel --cli, worker + database: median %.3f s over %d rounds (%.2f images/s)\n", c, o.rounds, n / c);
  std::printf("cli / engine: %.3f (overhead %+.1f%%; budget +5%%)\n", c / e, (c / e - 1) * 100);
  // CPU time is less disturbed by other load on the machine than wall time.
  const double ecpu = median(engine_cpu), ccpu = median(cli_cpu);
  std::printf("cpu time: engine %.3f s, cli with worker %.3f s (%+.1f%%)\n", ecpu, ccpu, (ccpu / ecpu - 1) * 100);
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
