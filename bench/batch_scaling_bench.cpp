// bench-deps: quarvel_core
// Batch memory and thread scaling, one process over the whole list for every
// tool: `quarvel --cli` (command line, worker, database), and where installed
// `vipsthumbnail` (VIPS_CONCURRENCY = threads) and ImageMagick's `mogrify`
// (MAGICK_THREAD_LIMIT = threads), all fitting into 1920x1920 (--box) and writing JPEG
// q82 with 4:4:4 sampling and no metadata, so the outputs are comparable.
// Sets of generated photographs (--sets): "jpegs", large JPEGs (1920 to 5640
// px wide, 3:2); "turned", the same JPEGs stored sideways (an EXIF orientation
// of 6, so every tool turns them; each tool's time and peak are then also given
// over the upright set's); "mixed", half the JPEGs and large PNGs, which every
// tool decodes in full; "webp", lossy WebPs of 4096 x 4096; "mixed3", the three
// formats mixed; and "huge", one 16000 x 12000 JPEG under the default limits
// (no PSNR, its reference would not fit in memory).
//
// Per set and thread count it prints each tool's wall time and Quarvel's time
// as a fraction of it ("quarvel/"), its peak resident memory (wait4's
// ru_maxrss, the largest of the process and its reaped children: the worker
// for Quarvel), its CPU time with the same fraction, CPU seconds per image,
// for Quarvel the speed-up over one thread and the most the list allows
// ("bound"), the cores each actually used (CPU time over wall time), and the
// share of its wall time in which some runnable task of the machine waited for
// a CPU ("wait", from /proc/pressure/cpu; its own threads, or other load).
// The bound comes from Quarvel's one-thread run: the command line prints a start
// line and a final line for every input, and their arrival times give each
// input's time and what the run spends outside the inputs (start, scan,
// database, worker). It is that run's time over the time of the same inputs
// dealt out in the engine's order, each free thread taking the next (the
// engine's shared index), plus the time outside them. The engine's order is the
// scan's, which takes the last path given first: the largest files, listed
// last, start first. With few inputs per thread the last ones to start leave
// threads idle, and the longest input alone bounds the run; lines per set
// give the bound for the list 4 times over and the command line's database
// time per input (it stores every line in turn, a floor for any thread count),
// and --repeat N measures a list N times over (its later rounds hard links
// under dir/repeat).
// Where the speed-up falls short of the bound, the last columns tell why: CPU
// seconds per image that stay flat while fewer cores were used than threads
// asked mean the threads did not run, for want of a CPU when the wait is high
// (other load), blocked when it is low (a lock, the disk); CPU seconds per
// image that grow with the threads mean the threads slow each other (memory
// bandwidth, shared caches, spinning). PSNR of every tool's outputs is taken
// against one reference: the full decode resized with Lanczos3 in floating
// point.
//
//   batch_scaling_bench [--jpegs N] [--pngs N] [--webps N] [--threads 1,2,4,8]
//                       [--rounds N] [--repeat N] [--box N]
//                       [--sets jpegs,turned,mixed,webp,mixed3,huge] [--quarvel PATH]
//                       [--dir PATH] [--no-reference] [--no-magick] [--no-psnr]
// (--sets defaults to jpegs,mixed,webp,mixed3,huge.)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <queue>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <webp/encode.h>

#include "batch_corpus.hpp"
#include "bench_tools.hpp"
#include "quarvel/core/codec.hpp"
#include "quarvel/core/ops.hpp"
#include "quarvel/core/records.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace quarvel_core;

struct Options {
  int jpegs = 16, pngs = 6, webps = 4;
  int box = 1920;  // the side of the square every tool fits into
  std::vector<int> threads = {1, 2, 4, 8};
  int rounds = 2;  // best time of these; the peak is the largest seen
  int repeat = 1;  // every list taken this many times over
  std::vector<std::string> sets = {"jpegs", "mixed", "webp", "mixed3", "huge"};
  std::string quarvel;
  std::string dir = (fs::temp_directory_path() / "quarvel-scaling-bench").string();
  bool reference = true, magick = true, psnr = true;
};

struct Source {
  std::string path, stem;
};

// When one input's start line and its final line came out of the command line,
// in seconds from the start of the run.
struct FileLines {
  std::string path;
  double start = 0, end = -1;
};

struct Measure {
  bool ok = false;
  double seconds = 0, cpu = 0;
  long peak_kib = 0;
  double cpu_wait = -1;          // share of the wall time; below 0 where not known
  std::vector<FileLines> files;  // in the order the inputs started; with `lines` only
};

// Reads the command line's result lines until its output ends, noting when each
// input's start line (no output, no error yet) and final line arrived.
std::vector<FileLines> read_result_lines(int fd, Clock::time_point t0) {
  std::vector<FileLines> files;
  std::map<std::string, size_t> started;  // path: its row in files
  std::string pending;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const double at = std::chrono::duration<double>(Clock::now() - t0).count();
    pending.append(buf, size_t(n));
    for (size_t eol; (eol = pending.find('\n')) != std::string::npos; pending.erase(0, eol + 1)) {
      const auto line = nlohmann::json::parse(pending.substr(0, eol), nullptr, false);
      if (line.is_discarded() || !line.is_object() || line.value("type", "") != "result" || !line.contains("entry"))
        continue;
      auto entry = ResultEntry::from_value(line["entry"]);
      if (!entry) continue;
      if (!entry->output && !entry->error) {
        started[entry->path] = files.size();
        files.push_back({entry->path, at});
      } else if (auto it = started.find(entry->path); it != started.end()) {
        files[it->second].end = at;
        started.erase(it);
      }
    }
  }
  return files;
}

// Microseconds so far in which some runnable task of the system waited for a
// CPU (pressure stall information); below 0 where the kernel keeps none.
double cpu_pressure_us() {
  std::ifstream f("/proc/pressure/cpu");
  for (std::string word; f >> word;)
    if (word.starts_with("total=")) return std::stod(word.substr(6));
  return -1;
}

// Runs argv with the extra environment; time, CPU and peak memory come from
// wait4, the time tasks waited for a CPU from the pressure counter. Its output is discarded, or with `lines` read as result lines.
Measure run_tool(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env, bool lines) {
  int pipe_fds[2] = {-1, -1};
  if (lines && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  const double waited0 = cpu_pressure_us();
  const auto t0 = Clock::now();
  const pid_t pid = bench_tools::start({argv, extra_env, false, false, pipe_fds[1]});
  Measure m;
  if (lines) {
    ::close(pipe_fds[1]);
    if (pid >= 0) m.files = read_result_lines(pipe_fds[0], t0);
    ::close(pipe_fds[0]);
  }
  const bench_tools::Exit x = bench_tools::wait(pid);
  m.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  if (const double waited = cpu_pressure_us(); waited0 >= 0 && waited >= 0)
    m.cpu_wait = (waited - waited0) / 1e6 / m.seconds;
  m.cpu = x.cpu;
  m.peak_kib = x.peak_kib;
  m.ok = x.ok;
  return m;
}

// A one-thread run split into what no thread count shortens (before the first
// input starts and after the last one ends: start, scan, database, worker) and
// each input's time, in the order the engine took them.
struct OneThread {
  double fixed = 0;
  std::vector<double> files;
  // The command line's database time per input: it stores every line before
  // passing it on, one at a time, whatever the threads; twice the mean gap from
  // one input's final line to the next one's start line, which the worker
  // writes together.
  double store = 0;
};

std::optional<OneThread> one_thread(const Measure& m) {
  if (m.files.empty()) return std::nullopt;
  for (const auto& f : m.files)
    if (f.end < 0) return std::nullopt;
  OneThread s;
  // From one start line to the next: the input and what the thread does between
  // inputs (the lines reach us after the command line has stored them, each a
  // little late, so a start-to-final span would leave that out).
  for (size_t i = 0; i + 1 < m.files.size(); ++i) s.files.push_back(m.files[i + 1].start - m.files[i].start);
  s.files.push_back(m.files.back().end - m.files.back().start);
  s.fixed = m.seconds - (m.files.back().end - m.files.front().start);
  for (size_t i = 0; i + 1 < m.files.size(); ++i) s.store += m.files[i + 1].start - m.files[i].end;
  if (m.files.size() > 1) s.store *= 2.0 / double(m.files.size() - 1);
  return s;
}

// The run's time on n threads when every input keeps its one-thread time and
// each free thread takes the next input in the list (the engine's shared index),
// the list taken `repeat` times over, over the one-thread run of that list.
double list_bound(const OneThread& s, int n, int repeat) {
  std::priority_queue<double, std::vector<double>, std::greater<>> free_at;
  for (int i = 0; i < std::max(1, n); ++i) free_at.push(0);
  double work = 0, makespan = 0;
  for (int r = 0; r < repeat; ++r)
    for (double d : s.files) {
      const double done = free_at.top() + d;
      free_at.pop();
      free_at.push(done);
      makespan = std::max(makespan, done);
      work += d;
    }
  return (s.fixed + work) / (s.fixed + makespan);
}

// Work that grows memory (making the corpus, the references) runs in a child:
// a spawned tool's peak starts from the high-water mark of the process that
// spawned it, so this one must stay small.
template <class F>
bool in_child(F&& f) {
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const bool ok = f();
    std::fflush(stdout);
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// count photographs from 1920 to 5640 px wide at 3:2, made once and kept.
std::vector<Source> corpus(const std::string& dir, ImageFormat format, int count, uint32_t seed) {
  std::vector<Source> out;
  fs::create_directories(dir);
  const char* ext = format == ImageFormat::Jpeg ? "jpg" : "png";
  for (int i = 0; i < count; ++i) {
    const uint32_t w = count > 1 ? 1920 + uint32_t((5640 - 1920) * i / (count - 1)) : 5640;
    const uint32_t h = w * 2 / 3;
    const std::string stem =
        std::string(ext) + "-" + std::to_string(w) + "x" + std::to_string(h) + "-" + std::to_string(i);
    const std::string path = dir + "/" + stem + "." + ext;
    if (!fs::exists(path) && !in_child([&] {
          MemorySink sink;
          if (!encode(batch_bench::photo_like(w, h, seed + uint32_t(i)), sink, format, 92)) return false;
          batch_bench::write_file(path, sink.bytes());
          return true;
        })) {
      std::fprintf(stderr, "cannot make the corpus\n");
      std::exit(1);
    }
    out.push_back({path, stem});
  }
  return out;
}

// The JPEGs with an APP1 EXIF block of orientation 6 (stored sideways) right
// after SOI, under dir/turned, made once and kept.
std::vector<Source> turned(const std::vector<Source>& jpegs, const std::string& dir) {
  fs::create_directories(dir);
  // "Exif\0\0", a little-endian TIFF header, one directory entry: Orientation
  // (0x0112), SHORT, 1 value, 6.
  const std::vector<uint8_t> exif{'E',  'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12,
                                  0x01, 3,   0,   1,   0, 0, 0,   6,   0,  0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<Source> out;
  for (const auto& s : jpegs) {
    Source t{dir + "/" + s.stem + "-turned.jpg", s.stem + "-turned"};
    if (!fs::exists(t.path)) {
      auto bytes = read_file(s.path);
      if (!bytes || bytes->size() < 2) {
        std::fprintf(stderr, "cannot read %s\n", s.path.c_str());
        std::exit(1);
      }
      Bytes file(bytes->begin(), bytes->begin() + 2);
      const size_t len = exif.size() + 2;
      file.insert(file.end(), {0xFF, 0xE1, uint8_t(len >> 8), uint8_t(len)});
      file.insert(file.end(), exif.begin(), exif.end());
      file.insert(file.end(), bytes->begin() + 2, bytes->end());
      batch_bench::write_file(t.path, file);
    }
    out.push_back(std::move(t));
  }
  return out;
}

// count lossy WebPs (quality 90) of 4096 x 4096, made once and kept.
std::vector<Source> webp_corpus(const std::string& dir, int count, uint32_t seed) {
  std::vector<Source> out;
  fs::create_directories(dir);
  for (int i = 0; i < count; ++i) {
    const std::string stem = "webp-4096x4096-" + std::to_string(i);
    const std::string path = dir + "/" + stem + ".webp";
    if (!fs::exists(path) && !in_child([&] {
          const Image img = batch_bench::photo_like(4096, 4096, seed + uint32_t(i));
          uint8_t* bytes = nullptr;
          const size_t n = WebPEncodeRGB(img.data(), 4096, 4096, int(img.row_bytes()), 90.0f, &bytes);
          if (n == 0) return false;
          batch_bench::write_file(path, {bytes, n});
          WebPFree(bytes);
          return true;
        })) {
      std::fprintf(stderr, "cannot make the WebP corpus\n");
      std::exit(1);
    }
    out.push_back({path, stem});
  }
  return out;
}

// One 16000 x 12000 JPEG, made once and kept.
Source huge_jpeg(const std::string& dir) {
  fs::create_directories(dir);
  const Source s{dir + "/huge-16000x12000.jpg", "huge-16000x12000"};
  if (!fs::exists(s.path) && !in_child([&] {
        MemorySink sink;
        if (!encode(batch_bench::photo_like(16000, 12000, 77), sink, ImageFormat::Jpeg, 92)) return false;
        batch_bench::write_file(s.path, sink.bytes());
        return true;
      })) {
    std::fprintf(stderr, "cannot make the huge JPEG\n");
    std::exit(1);
  }
  return s;
}

// The list `times` times over; the later rounds are hard links (copies where
// the file system has none) with their own names, so that no two inputs write
// the same output.
std::vector<Source> repeated(const std::vector<Source>& sources, int times, const std::string& dir) {
  std::vector<Source> out = sources;
  if (times > 1) fs::create_directories(dir);
  for (int r = 2; r <= times; ++r)
    for (const auto& s : sources) {
      Source copy{dir + "/" + s.stem + "-r" + std::to_string(r) + fs::path(s.path).extension().string(),
                  s.stem + "-r" + std::to_string(r)};
      if (!fs::exists(copy.path)) {
        std::error_code ec;
        fs::create_hard_link(s.path, copy.path, ec);
        if (ec) fs::copy_file(s.path, copy.path);
      }
      out.push_back(std::move(copy));
    }
  return out;
}

// Squared errors against the reference, summed over every output of a tool.
struct Error {
  double sum = 0;
  uint64_t samples = 0;
  int missing = 0;
  double psnr() const { return samples ? 10.0 * std::log10(255.0 * 255.0 / (sum / double(samples))) : 0; }
};

// The reference of one source at one output size: full decode, turned by its
// EXIF orientation, float Lanczos3.
class References {
 public:
  const Image& at(const Source& s, uint32_t w, uint32_t h) {
    auto key = s.path + "@" + std::to_string(w) + "x" + std::to_string(h);
    auto it = cache_.find(key);
    if (it != cache_.end()) return it->second;
    auto full = decode_file(s.path, DecodeLimits::defaults());
    auto bytes = read_file(s.path);
    if (!full || !bytes) {
      std::fprintf(stderr, "reference: cannot decode %s\n", s.path.c_str());
      std::exit(1);
    }
    const ImageFormat format = s.path.ends_with(".png") ? ImageFormat::Png : ImageFormat::Jpeg;
    Image f = to_layout(*full, PixelLayout::Rgb32F);
    if (auto o = read_orientation(*bytes, format)) f = apply_orientation(std::move(f), *o);
    return cache_.emplace(key, resize_exact(f, w, h, Filter::Lanczos3)).first->second;
  }

 private:
  std::map<std::string, Image> cache_;
};

// Matches every output in dir to its source by the file stem (tools add their
// own suffix or extension) and adds up the errors.
Error measure_psnr(const std::vector<Source>& sources, const std::string& dir, References& refs) {
  Error e;
  for (const auto& s : sources) {
    std::optional<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir)) {
      std::string stem = entry.path().stem().string();
      if (stem == s.stem || stem == s.stem + "-quarvel") found = entry.path().string();
    }
    auto out = found ? decode_file(*found, DecodeLimits::defaults()) : Result<Image>(quarvel::fail("missing"));
    if (!out) {
      ++e.missing;
      continue;
    }
    const Image rgb = to_layout(*out, PixelLayout::Rgb8);
    const Image& ref = refs.at(s, rgb.width(), rgb.height());
    const float* r = ref.samples<float>();
    const uint8_t* o = rgb.data();
    for (size_t i = 0; i < rgb.size_bytes(); ++i) {
      const double d = double(o[i]) - double(std::clamp(r[i], 0.0f, 1.0f)) * 255.0;
      e.sum += d * d;
    }
    e.samples += rgb.size_bytes();
  }
  return e;
}

constexpr const char* kUsage =
    "usage: batch_scaling_bench [options]\n"
    "  --sets LIST      sets to run, comma-separated (default jpegs,mixed,webp,mixed3,huge):\n"
    "                     jpegs   large JPEGs, 1920 to 5640 px wide, 3:2\n"
    "                     turned  the same JPEGs stored sideways (EXIF orientation 6), set against\n"
    "                             jpegs when that runs too\n"
    "                     mixed   half the JPEGs and large PNGs\n"
    "                     webp    lossy WebPs of 4096 x 4096\n"
    "                     mixed3  JPEGs, PNGs and WebPs\n"
    "                     huge    one 16000 x 12000 JPEG under the default limits (no PSNR)\n"
    "  --jpegs N        JPEGs to make (16)\n"
    "  --pngs N         PNGs in the mixed sets (6)\n"
    "  --webps N        WebPs in the WebP sets (4)\n"
    "  --box N          side of the square every tool fits into (1920)\n"
    "  --threads LIST   thread counts (1,2,4,8)\n"
    "  --rounds N       runs per tool and thread count, the best time kept (2)\n"
    "  --repeat N       every list taken N times over (1)\n"
    "  --quarvel PATH   the quarvel executable (the one built here)\n"
    "  --dir PATH       where the generated photographs are kept\n"
    "  --no-reference   Quarvel alone, no vipsthumbnail or mogrify\n"
    "  --no-magick      leave mogrify out\n"
    "  --no-psnr        no PSNR against the full-decode reference\n";

Options parse(int argc, char** argv) {
  Options o;
  o.quarvel = bench_tools::built_quarvel();
  for (bench_tools::Args a(argc, argv); a.next();) {
    if (a.is("--help") || a.is("-h")) {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (a.is("--jpegs"))
      o.jpegs = std::max(1, std::stoi(a.value()));
    else if (a.is("--pngs"))
      o.pngs = std::max(0, std::stoi(a.value()));
    else if (a.is("--box"))
      o.box = std::max(1, std::stoi(a.value()));
    else if (a.is("--webps"))
      o.webps = std::max(0, std::stoi(a.value()));
    else if (a.is("--threads"))
      o.threads = bench_tools::int_list(a.value());
    else if (a.is("--rounds"))
      o.rounds = std::max(1, std::stoi(a.value()));
    else if (a.is("--repeat"))
      o.repeat = std::max(1, std::stoi(a.value()));
    else if (a.is("--sets"))
      o.sets = bench_tools::word_list(a.value());
    else if (a.is("--quarvel"))
      o.quarvel = a.value();
    else if (a.is("--dir"))
      o.dir = a.value();
    else if (a.is("--no-reference"))
      o.reference = false;
    else if (a.is("--no-magick"))
      o.magick = false;
    else if (a.is("--no-psnr"))
      o.psnr = false;
    else
      a.unknown();
  }
  return o;
}

std::string load_average() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

struct Tool {
  std::string name;
  // The command for these inputs, writing into out, at t threads.
  std::function<std::vector<std::string>(const std::vector<Source>&, const std::string& out, int t)> command;
  std::function<std::vector<std::string>(int t)> env;
};

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const Options o = parse(argc, argv);
  bench_tools::require_quarvel(o.quarvel);
  std::string tmpl = (fs::temp_directory_path() / "qv-scaling-XXXXXX").string();
  const fs::path work = ::mkdtemp(tmpl.data());
  const std::string data = bench_tools::data_home(work);

  const auto jpegs = corpus(o.dir, ImageFormat::Jpeg, o.jpegs, 1);
  auto pngs = corpus(o.dir, ImageFormat::Png, o.pngs, 2000);
  std::vector<Source> mixed;
  for (size_t i = 0; i < jpegs.size(); i += 2) mixed.push_back(jpegs[i]);
  mixed.insert(mixed.end(), pngs.begin(), pngs.end());
  const auto wanted = [&](const char* set) { return std::ranges::find(o.sets, set) != o.sets.end(); };
  const auto webps = wanted("webp") || wanted("mixed3") ? webp_corpus(o.dir, o.webps, 3000) : std::vector<Source>{};
  std::vector<Source> mixed3 = mixed;
  mixed3.insert(mixed3.end(), webps.begin(), webps.end());
  const std::vector<Source> huge = wanted("huge") ? std::vector<Source>{huge_jpeg(o.dir)} : std::vector<Source>{};

  std::vector<Tool> tools;
  tools.push_back({"quarvel",
                   [&](const std::vector<Source>& in, const std::string& out, int t) {
                     const std::string pipeline = out + ".json";
                     const std::string n = std::to_string(t);
                     std::ofstream(pipeline)
                         << R"({"format":"jpeg","quality":82,"maxWidth":)" << o.box << R"(,"maxHeight":)" << o.box
                         << R"(,"resize":true,)"
                         << R"("crop":false,"output":")" << out << R"(","workers":)" << n
                         << R"(,"interpolation":"lanczos3","resizeFit":"contain",)"
                         << R"("runtime":{"cpuThreads":)" << n << R"(,"collision":"overwrite","metadata":"none"}})";
                     std::vector<std::string> cmd{o.quarvel, "--cli", "--pipeline", pipeline};
                     for (const auto& s : in) cmd.insert(cmd.end(), {"--input", s.path});
                     return cmd;
                   },
                   [&](int) { return std::vector<std::string>{"XDG_DATA_HOME=" + data}; }});
  if (auto vips = o.reference ? bench_tools::find("vipsthumbnail") : std::nullopt)
    tools.push_back(
        {"vipsthumbnail",
         [vips, size = std::to_string(o.box) + "x" + std::to_string(o.box)](const std::vector<Source>& in,
                                                                            const std::string& out, int) {
           std::vector<std::string> cmd{*vips, "--size", size, "-o", out + "/%s.jpg[Q=82,subsample-mode=off,strip]"};
           for (const auto& s : in) cmd.push_back(s.path);
           return cmd;
         },
         [](int t) { return std::vector<std::string>{"VIPS_CONCURRENCY=" + std::to_string(t)}; }});
  if (auto magick = o.reference && o.magick ? bench_tools::find("mogrify") : std::nullopt)
    tools.push_back({"ImageMagick mogrify",
                     [magick, size = std::to_string(o.box) + "x" + std::to_string(o.box)](const std::vector<Source>& in,
                                                                                          const std::string& out, int) {
                       std::vector<std::string> cmd{
                           *magick,   "-path",   out,        "-auto-orient", "-filter",          "Lanczos",
                           "-resize", size,      "-quality", "82",           "-sampling-factor", "1x1",
                           "-strip",  "-format", "jpg"};
                       for (const auto& s : in) cmd.push_back(s.path);
                       return cmd;
                     },
                     [](int t) { return std::vector<std::string>{"MAGICK_THREAD_LIMIT=" + std::to_string(t)}; }});

  std::printf("fit %dx%d, Lanczos3, JPEG q82 4:4:4, no metadata; one process per tool over the whole list\n", o.box,
              o.box);
  std::printf("%u CPUs, load average %s\n", unsigned(std::thread::hardware_concurrency()), load_average().c_str());
  struct Set {
    std::string key;
    const char* name;
    std::vector<Source> sources;
    bool psnr = true;
  };
  std::vector<Set> sets;
  for (const auto& key : o.sets) {
    if (key == "jpegs")
      sets.push_back({key, "large JPEGs", jpegs});
    else if (key == "turned")
      sets.push_back({key, "large JPEGs stored sideways (EXIF orientation 6)", turned(jpegs, o.dir + "/turned")});
    else if (key == "mixed")
      sets.push_back({key, "mixed JPEG + large PNG", mixed});
    else if (key == "webp")
      sets.push_back({key, "lossy WebPs 4096x4096", webps});
    else if (key == "mixed3")
      sets.push_back({key, "mixed JPEG + large PNG + lossy WebP", mixed3});
    else if (key == "huge")
      sets.push_back({key, "one 16000x12000 JPEG, default limits", huge, false});
    else {
      std::fprintf(stderr, "unknown set %s (jpegs, turned, mixed, webp, mixed3, huge)\n", key.c_str());
      return 2;
    }
  }
  // Per set, tool and thread count: the best time and the peak, for the turned
  // set's comparison with the upright one.
  std::map<std::string, std::map<std::pair<std::string, int>, std::pair<double, long>>> results;
  // What a run costs apart from the images (start, scan, database, worker), which
  // no thread count shortens: one 1920-px file that needs no resize.
  {
    const std::string out = (work / "fixed-out").string();
    fs::create_directories(out);
    const Measure m = run_tool(tools[0].command({jpegs[0]}, out, 1), tools[0].env(1), false);
    if (m.ok) std::printf("quarvel fixed cost (one 1920-px file): %.2f s wall, %.2f s CPU\n", m.seconds, m.cpu);
    fs::remove_all(out);
  }
  for (const Set& set : sets) {
    if (set.sources.empty()) continue;
    const std::vector<Source> list = repeated(set.sources, o.repeat, o.dir + "/repeat");
    std::printf("\n%s: %zu files", set.name, list.size());
    if (o.repeat > 1) std::printf(" (%zu, %d times over)", set.sources.size(), o.repeat);
    std::printf(", load average %s\n", load_average().c_str());
    std::printf("  %-20s %3s %8s %9s %9s %8s %9s %8s %8s %7s %7s %6s\n", "tool", "thr", "time s", "quarvel/",
                "peak MiB", "cpu s", "quarvel/", "cpu/img", "speed-up", "bound", "cores", "wait");
    std::vector<std::pair<std::string, std::string>> kept;  // tool, outputs of its first run
    double quarvel_one = 0;
    std::optional<OneThread> one;
    for (int t : o.threads) {
      double quarvel_time = 0, quarvel_cpu = 0;
      for (const auto& tool : tools) {
        const std::string out = (work / (tool.name.substr(0, 6) + "-out")).string();
        Measure best;
        for (int r = 0; r < o.rounds; ++r) {
          fs::remove_all(out);
          fs::create_directories(out);
          Measure m = run_tool(tool.command(list, out, t), tool.env(t), tool.name == "quarvel");
          if (!m.ok) {
            best = m;
            break;
          }
          if (r == 0 || m.seconds < best.seconds) {
            const long peak = std::max(best.peak_kib, m.peak_kib);
            best = m;
            best.peak_kib = peak;
          } else {
            best.peak_kib = std::max(best.peak_kib, m.peak_kib);
          }
        }
        if (!best.ok) {
          std::printf("  %-20s %3d  FAILED\n", tool.name.c_str(), t);
          continue;
        }
        const double n = double(list.size());
        const bool ours = tool.name == "quarvel";
        results[set.key][{tool.name, t}] = {best.seconds, best.peak_kib};
        if (ours) quarvel_time = best.seconds, quarvel_cpu = best.cpu;
        if (ours && t == 1) quarvel_one = best.seconds, one = one_thread(best);
        std::printf("  %-20s %3d %8.2f ", tool.name.c_str(), t, best.seconds);
        if (ours || quarvel_time == 0)
          std::printf("%9s ", "");
        else
          std::printf("%9.2f ", quarvel_time / best.seconds);
        std::printf("%9.0f %8.2f ", double(best.peak_kib) / 1024.0, best.cpu);
        if (ours || quarvel_cpu == 0)
          std::printf("%8s ", "");
        else
          std::printf("%8.2f ", quarvel_cpu / best.cpu);
        std::printf("%9.3f", best.cpu / n);
        if (ours && quarvel_one > 0)
          std::printf(" %7.2fx", quarvel_one / best.seconds);
        else
          std::printf(" %8s", "");
        if (ours && one)
          std::printf(" %6.2fx", list_bound(*one, t, 1));
        else
          std::printf(" %7s", "");
        std::printf(" %7.2f", best.cpu / best.seconds);
        if (best.cpu_wait >= 0) std::printf(" %5.0f%%", 100 * best.cpu_wait);
        std::printf("\n");
        if (o.psnr && set.psnr && t == o.threads.front()) {
          const std::string keep = out + "-psnr";
          fs::remove_all(keep);
          fs::rename(out, keep);
          kept.emplace_back(tool.name, keep);
        }
      }
    }
    if (one) {
      const auto longest = std::ranges::max_element(one->files);
      std::printf(
          "  bound: the speed-up the list allows, every input at its one-thread time, each free thread taking the\n"
          "    next in the engine's order (the longest, %.2f s, starts %zd of %zu), plus the %.2f s of the run\n"
          "    outside the inputs; the same list 4 times over would allow",
          *longest, longest - one->files.begin() + 1, one->files.size(), one->fixed);
      const char* sep = "";
      for (int t : o.threads)
        if (t > 1) std::printf("%s %.2fx at %d", std::exchange(sep, ","), list_bound(*one, t, 4), t);
      std::printf(" threads\n");
      std::printf(
          "    The command line stores each line in the database in turn: about %.1f ms per input, %.2f s\n"
          "    for the list at any thread count.\n",
          one->store * 1e3, one->store * double(one->files.size()));
    }
    in_child([&] {
      References refs;
      for (const auto& [name, dir] : kept) {
        const Error e = measure_psnr(set.sources, dir, refs);
        std::printf("  PSNR %-20s %6.2f dB against the full-decode reference", name.c_str(), e.psnr());
        if (e.missing) std::printf(" (%d outputs missing)", e.missing);
        std::printf("\n");
      }
      return true;
    });
    for (const auto& k : kept) fs::remove_all(k.second);
    if (set.key == "turned" && results.contains("jpegs")) {
      std::printf("  stored sideways over upright, the same photographs in this run:\n");
      for (const auto& [key, turned_result] : results["turned"]) {
        const auto upright = results["jpegs"].find(key);
        if (upright == results["jpegs"].end()) continue;
        std::printf("  %-20s %3d   time %5.2fx   peak %5.2fx\n", key.first.c_str(), key.second,
                    turned_result.first / upright->second.first,
                    double(turned_result.second) / double(upright->second.second));
      }
    }
  }
  std::printf("\nload average after: %s\n", load_average().c_str());
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
