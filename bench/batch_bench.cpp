// bench-deps: quarvel_core
// The whole batch: a generated corpus of photograph-like JPEGs and PNGs through
// quarvel_core::run with "fit into 1920x1920, Lanczos3, JPEG quality 82" and
// again with WebP output, at 1, 2 and 4 threads. Prints images/s, megapixels/s
// (of source pixels) and peak memory, and, where installed, the same work by
// `vips thumbnail`, `vips resize` and ImageMagick's `convert` with their thread
// counts matched, as ratios.
//
//   batch_bench [--jpegs N] [--pngs N] [--megapixels M] [--threads 1,2,4]
//               [--dir PATH] [--no-reference] [--rounds N] [--only TEXT]
// The corpus is kept in --dir (default: a folder under the temporary folder)
// and reused when it is already there.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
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

// These are the command-line settings with their defaults; parse overwrites them from the flags.
struct Options {
  int jpegs = 24, pngs = 12;
  double megapixels = 12;
  std::vector<int> threads = {1, 2, 4};
  std::string dir = (fs::temp_directory_path() / "quarvel-batch-bench").string();
  bool reference = true;
  int rounds = 3;    // the engine's figure is the best of these (shared machines are noisy)
  std::string only;  // run only the works whose name contains this
};

using Source = batch_bench::CorpusFile;

// Measure holds the wall time, peak resident memory and success of one run made in a child
// process.
struct Measure {
  double seconds = 0;
  long peak_kib = 0;
  bool ok = false;
};

// Runs f in a child process; its own peak resident memory comes back from wait4.
template <class F>
Measure in_child(F&& f) {
  Measure m;
  auto t0 = Clock::now();
  // The child's peak memory is its own rather than the parent's high-water mark, and _exit skips
  // the parent's exit handlers and stream flushes.
  pid_t pid = ::fork();
  if (pid == 0) _exit(f() ? 0 : 1);
  int status = 0;
  struct rusage ru {};
  ::wait4(pid, &status, 0, &ru);
  // The timing includes the fork and the wait.
  m.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  // On Linux, ru_maxrss is reported in KiB.
  m.peak_kib = ru.ru_maxrss;
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return m;
}

Measure engine_batch(const std::vector<Source>& sources, const std::string& format, int threads,
                     const std::string& out) {
  // Every run starts with no output folder.
  fs::remove_all(out);
  Pipeline p;
  p.format = format;
  p.quality = 82;
  p.maxWidth = p.maxHeight = 1920;
  p.resize = true;
  p.output = out;
  // Both the worker count and cpuThreads follow the thread count under test.
  p.workers = uint64_t(threads);
  p.interpolation = "lanczos3";
  p.resizeFit = "contain";
  RuntimeOptions r;
  r.cpuThreads = uint64_t(threads);
  r.collision = "overwrite";
  p.runtime = r;
  std::vector<std::string> inputs;
  for (auto& s : sources) inputs.push_back(s.path);
  // The pipeline and inputs are built in the parent, and the forked child uses its own copy of
  // them.
  return in_child([&] {
    Control control;
    std::atomic<int> failures{0};
    auto status = run(inputs, p, control, [&](ResultEntry e) {
      // Only the first failed entry is printed, and the count is atomic because the callback may
      // be called from several workers.
      if (e.error && failures.fetch_add(1) == 0) std::fprintf(stderr, "  %s: %s\n", e.path.c_str(), e.error->c_str());
    });
    if (!status) std::fprintf(stderr, "  run failed: %s\n", status.error().c_str());
    // The run counts as failed if the engine returns an error or if any entry failed.
    return status && failures.load() == 0;
  });
}

// Searches each PATH entry for an executable with this name, falling back to /usr/bin:/bin when
// PATH is unset.
std::optional<std::string> find_tool(const char* name) {
  const char* path = std::getenv("PATH");
  std::string all = path ? path : "/usr/bin:/bin";
  size_t from = 0;
  // Using <= lets the entry after the last colon be tried too. An empty entry yields a path
  // directly under /.
  while (from <= all.size()) {
    size_t to = all.find(':', from);
    if (to == std::string::npos) to = all.size();
    std::string candidate = all.substr(from, to - from) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    from = to + 1;
  }
  return std::nullopt;
}

// One process per file, one after the other, with the tool's own threads set.
Measure tool_batch(const std::vector<std::vector<std::string>>& commands, const std::string& env) {
  return in_child([&] {
    for (const auto& cmd : commands)
      if (!bench_tools::wait(bench_tools::start({cmd, {env}, false, true})).ok) return false;
    return true;
  });
}

double megapixels(const std::vector<Source>& s) {
  double mp = 0;
  // Source pixels in millions are the base for the MP/s figure.
  for (auto& x : s) mp += double(x.width) * x.height / 1e6;
  return mp;
}

void print_row(const char* what, int threads, const std::vector<Source>& s, const Measure& m,
               std::optional<double> engine_seconds) {
  if (!m.ok) {
    std::printf("  %-34s %2d thr  FAILED\n", what, threads);
    return;
  }
  // Rates are per source image and per source megapixel, and the peak is converted from KiB to
  // MiB.
  std::printf("  %-34s %2d thr  %7.2f img/s  %7.1f MP/s  peak %6.0f MiB", what, threads, double(s.size()) / m.seconds,
              megapixels(s) / m.seconds, double(m.peak_kib) / 1024.0);
  // A value above 1 means the tool took longer than the engine.
  if (engine_seconds) std::printf("  engine is %.2fx", m.seconds / *engine_seconds);
  std::printf("\n");
}

Options parse(int argc, char** argv) {
  Options o;
  // Each flag reads its value through Args, and --rounds is clamped to at least one.
  for (bench_tools::Args a(argc, argv); a.next();) {
    if (a.is("--jpegs"))
      o.jpegs = std::stoi(a.value());
    else if (a.is("--pngs"))
      o.pngs = std::stoi(a.value());
    else if (a.is("--megapixels"))
      o.megapixels = std::stod(a.value());
    else if (a.is("--dir"))
      o.dir = a.value();
    else if (a.is("--no-reference"))
      o.reference = false;
    else if (a.is("--rounds"))
      o.rounds = std::max(1, std::stoi(a.value()));
    else if (a.is("--only"))
      o.only = a.value();
    else if (a.is("--threads"))
      o.threads = bench_tools::int_list(a.value());
    else
      a.unknown();
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  // Line buffering shows each row as soon as it is printed, even when output is piped.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const Options o = parse(argc, argv);
  std::printf("corpus: %d JPEG + %d PNG of %.1f MP in %s (%u CPUs)\n", o.jpegs, o.pngs, o.megapixels, o.dir.c_str(),
              unsigned(std::thread::hardware_concurrency()));
  auto jpegs = batch_bench::corpus(o.dir, o.megapixels, ImageFormat::Jpeg, o.jpegs);
  auto pngs = batch_bench::corpus(o.dir, o.megapixels, ImageFormat::Png, o.pngs);
  const std::string out = o.dir + "/out";
  const auto vips = o.reference ? find_tool("vips") : std::nullopt;
  const auto magick = o.reference ? find_tool("convert") : std::nullopt;
  // The pixel count is taken from the first JPEG, or from the first PNG when there are no JPEGs.
  const uint64_t largest =
      uint64_t(jpegs.empty() ? pngs[0].width : jpegs[0].width) * (jpegs.empty() ? pngs[0].height : jpegs[0].height);

  struct Work {
    const char* name;
    const std::vector<Source>* sources;
    std::string format;
  };
  const std::vector<Work> works = {{"JPEG -> JPEG q82", &jpegs, "jpeg"},
                                   {"PNG -> JPEG q82", &pngs, "jpeg"},
                                   {"JPEG -> WebP", &jpegs, "webp"},
                                   {"PNG -> WebP", &pngs, "webp"}};
  for (const auto& w : works) {
    // Works with no sources are skipped, and --only keeps only names containing its text.
    if (w.sources->empty() || (!o.only.empty() && std::string(w.name).find(o.only) == std::string::npos)) continue;
    std::printf("%s, fit 1920x1920 Lanczos3\n", w.name);
    std::optional<double> one_thread;
    for (int t : o.threads) {
      Measure m;
      for (int r = 0; r < o.rounds; ++r) {
        Measure one = engine_batch(*w.sources, w.format, t, out);
        // The first round is always kept. A failure replaces it and ends the rounds, and otherwise
        // only a faster run replaces it. For example, rounds of 3 s, 4 s and 2 s with peaks of
        // 100, 300 and 150 MiB keep 2 s and 150 MiB.
        if (r == 0 || !one.ok || (m.ok && one.seconds < m.seconds)) {
          long peak = std::max(m.peak_kib, one.peak_kib);
          m = one;
          m.peak_kib = peak;
        }
        if (!one.ok) break;
      }
      print_row("quarvel", t, *w.sources, m, std::nullopt);
      // The speed-up needs the 1-thread time, so 1 must come before larger counts in --threads.
      if (m.ok && t == 1) one_thread = m.seconds;
      if (m.ok && t > 1 && one_thread)
        std::printf("  %-34s %2d thr  speed-up %.2fx over 1 thread\n", "", t, *one_thread / m.seconds);
      if (m.ok) {
        // The budget is 16 bytes per pixel of that image per thread, plus 64 MiB. For 12,000,000
        // pixels at 4 threads, that is 4 * 16 * 12e6 / 1048576 + 64, about 796 MiB.
        double budget_mib = double(t) * 16.0 * double(largest) / 1048576.0 + 64.0;
        std::printf("  %-34s %2d thr  peak %.0f MiB of budget %.0f MiB\n", "", t, double(m.peak_kib) / 1024.0,
                    budget_mib);
      }
      // Reference tools run only for JPEG output and only after a successful engine run.
      if (w.format != "jpeg" || !m.ok) continue;
      if (vips) {
        std::vector<std::vector<std::string>> thumb, resize;
        int k = 0;
        fs::create_directories(out + "-ref");
        for (auto& s : *w.sources) {
          // The [Q=82] suffix is the vips filename option for JPEG quality.
          std::string dst = out + "-ref/v" + std::to_string(k++) + ".jpg[Q=82]";
          thumb.push_back({*vips, "thumbnail", s.path, dst, "1920", "--size", "down"});
          // vips resize takes a scale factor. A 4000-wide source gives 0.480000, which fits its
          // long edge to 1920.
          double scale = 1920.0 / double(std::max(s.width, s.height));
          char sc[32];
          std::snprintf(sc, sizeof sc, "%.6f", scale);
          resize.push_back({*vips, "resize", s.path, dst, sc, "--kernel", "lanczos3"});
        }
        // VIPS_CONCURRENCY sets the number of vips worker threads.
        std::string env = "VIPS_CONCURRENCY=" + std::to_string(t);
        print_row("vips thumbnail", t, *w.sources, tool_batch(thumb, env), m.seconds);
        print_row("vips resize lanczos3", t, *w.sources, tool_batch(resize, env), m.seconds);
      }
      if (magick) {
        std::vector<std::vector<std::string>> cmds;
        int k = 0;
        fs::create_directories(out + "-ref");
        for (auto& s : *w.sources)
          cmds.push_back({*magick, s.path, "-filter", "Lanczos", "-resize", "1920x1920", "-quality", "82",
                          out + "-ref/m" + std::to_string(k++) + ".jpg"});
        // MAGICK_THREAD_LIMIT caps the number of threads ImageMagick uses.
        print_row("ImageMagick convert", t, *w.sources, tool_batch(cmds, "MAGICK_THREAD_LIMIT=" + std::to_string(t)),
                  m.seconds);
      }
    }
  }
  // Only the outputs are removed; the corpus stays in the folder for reuse.
  fs::remove_all(out);
  fs::remove_all(out + "-ref");
  return 0;
}
