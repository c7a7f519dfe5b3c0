// bench-deps: quarvel_lossless testsupport
// Lossless recompression over a corpus made in code (photographs, screenshots,
// palette art, grey, 16-bit, alpha; JPEG photographs), against `optipng -o2` and
// `jpegtran -copy none -optimize` / `-progressive` on the same files in the same
// run. Prints bytes and time per file and in total, and the ratios.
//   lossless_bench            the whole corpus
//   lossless_bench --quick    small images only
//
// With --batch it measures whole runs instead: one `quarvel --cli` process (its
// worker doing the work) over 1, 3, as many as threads and N generated
// 3840x2160 PNGs (photographs, every fourth a screenshot), every file alone too,
// at each thread count, and `optipng -o2` as one process over the same N files.
// It prints wall time, CPU
// time and peak resident memory (wait4's ru_maxrss, the largest of the process
// and its reaped children), the peak over the largest single file's at the same
// thread count, and bytes, wall time and CPU time against optipng's (on a
// loaded machine the CPU time is the steadier figure).
//   lossless_bench --batch [--files N] [--threads 1,2] [--quarvel PATH] [--dir PATH]
//                          [--no-singles] [--inputs DIR]
// --inputs takes the PNG files in DIR (by name) in place of the generated ones.
// The corpus is made by a child process of this program, so that the peaks of
// the processes it starts do not begin at its own; with --dir it is kept there
// and reused.
#include "bench_tools.hpp"
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "batch_corpus.hpp"
#include "fixtures.hpp"
#include "quarvel/core/codec.hpp"
#include "quarvel/core/lossless.hpp"

extern char** environ;

using quarvel_core::Bytes;
using quarvel_core::Image;
using quarvel_core::PixelLayout;
using Clock = std::chrono::steady_clock;

namespace {

uint32_t hash(uint32_t x, uint32_t y, uint32_t c) {
  uint32_t v = x * 374761393u + y * 668265263u + c * 2246822519u;
  v = (v ^ (v >> 13)) * 1274126177u;
  return v ^ (v >> 16);
}

// Smooth lighting, soft blobs, a few hard edges and sensor noise.
double photo_value(uint32_t x, uint32_t y, unsigned c, uint32_t w, uint32_t h) {
  double u = double(x) / w, v = double(y) / h;
  double base = 0.45 + 0.25 * std::sin(u * 3.1 + c) * std::cos(v * 2.3 - c * 0.7);
  base += 0.2 * std::exp(-((u - 0.3) * (u - 0.3) + (v - 0.6) * (v - 0.6)) * 18.0);
  if ((u - 0.7) * (u - 0.7) + (v - 0.35) * (v - 0.35) < 0.02) base = 0.15 + 0.1 * c;
  base += (double(hash(x, y, c) & 0xFFF) / 4096.0 - 0.5) * 0.05;
  return std::clamp(base, 0.0, 1.0);
}

Image photo(uint32_t w, uint32_t h, PixelLayout l) {
  Image img(w, h, l);
  unsigned ch = img.channels();
  bool wide = quarvel_core::bytes_per_sample(l) == 2;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (unsigned c = 0; c < ch; ++c) {
        double v = (ch == 2 || ch == 4) && c == ch - 1
                       ? std::clamp(1.2 - 2.0 * std::hypot(double(x) / w - 0.5, double(y) / h - 0.5), 0.0, 1.0)
                       : photo_value(x, y, ch == 2 ? 0 : c, w, h);
        size_t i = (size_t(y) * w + x) * ch + c;
        if (wide)
          img.samples<uint16_t>()[i] = uint16_t(v * 65535.0 + 0.5);
        else
          img.samples<uint8_t>()[i] = uint8_t(v * 255.0 + 0.5);
      }
  return img;
}

// Flat panels, a title bar, text-like strokes and a gradient button.
Image screenshot(uint32_t w, uint32_t h) {
  Image img(w, h, PixelLayout::Rgb8);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = img.row(y) + 3 * size_t(x);
      uint8_t r = 246, g = 246, b = 248;
      if (y < 32)
        r = 40, g = 44, b = 52;
      else if (x < w / 5)
        r = 230, g = 232, b = 236;
      bool text = (y % 18) > 5 && (y % 18) < 14 && ((x / 3 + y / 18) * 2654435761u >> 28) < 9 && (x % 9) < 6;
      if (text && y > 40) r = g = b = x < w / 5 ? 60 : 20;
      if (y > h / 2 && y < h / 2 + 40 && x > w / 2 && x < w / 2 + 200) r = 30, g = uint8_t(110 + (y - h / 2)), b = 220;
      p[0] = r, p[1] = g, p[2] = b;
    }
  return img;
}

// Pixel art with a 48-colour palette, stored as opaque RGBA like many exports.
Image palette_art(uint32_t w, uint32_t h) {
  Image img(w, h, PixelLayout::Rgba8);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      unsigned k = ((x / 8) * 7 + (y / 8) * 3 + ((x / 8) ^ (y / 8))) % 48;
      uint8_t* p = img.row(y) + 4 * size_t(x);
      p[0] = uint8_t(k * 5), p[1] = uint8_t(255 - k * 4), p[2] = uint8_t((k * 37) & 0xFF), p[3] = 255;
    }
  return img;
}

void save(const std::string& path, const Bytes& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
uint64_t file_size(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

// Seconds the tool took, or -1 when it failed.
double run_tool(std::vector<std::string> args) {
  auto t0 = Clock::now();
  if (!bench_tools::run(std::move(args))) return -1;
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Item {
  std::string name;
  std::string path;
  bool jpeg;
};


// ---- whole runs --------------------------------------------------------------

namespace fs = std::filesystem;

constexpr uint32_t kBatchWidth = 3840, kBatchHeight = 2160;

std::string corpus_name(const std::string& dir, int i) {
  char name[64];
  std::snprintf(name, sizeof name, "/corpus/%02d-%s.png", i, i % 4 == 3 ? "screenshot" : "photo");
  return dir + name;
}

// Run as a child: writes the files that are not there yet.
int write_corpus(const std::string& dir, int files) {
  fs::create_directories(dir + "/corpus");
  for (int i = 0; i < files; ++i) {
    const std::string path = corpus_name(dir, i);
    if (fs::exists(path)) continue;
    const Image img = i % 4 == 3 ? screenshot(kBatchWidth, kBatchHeight)
                                 : batch_bench::photo_like(kBatchWidth, kBatchHeight, uint32_t(7000 + i));
    quarvel_core::MemorySink sink;
    if (!quarvel_core::encode(img, sink, quarvel_core::ImageFormat::Png, 90)) return 1;
    batch_bench::write_file(path, sink.bytes());
  }
  return 0;
}

struct Run {
  bool ok = false;
  double seconds = 0, cpu = 0;
  double peak_mib = 0;
  uint64_t bytes = 0;  // of the outputs, each no larger than its source
};

uint64_t folder_bytes(const std::string& dir, const std::vector<std::string>& sources) {
  uint64_t total = 0;
  for (const auto& src : sources) {
    // An output is named after its source's stem; a source that could not be
    // shrunk counts as itself, as each tool keeps it.
    const std::string stem = fs::path(src).stem().string();
    uint64_t best = file_size(src);
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().stem().string().starts_with(stem)) best = std::min<uint64_t>(best, file_size(e.path().string()));
    total += best;
  }
  return total;
}

Run measure(std::vector<std::string> argv, std::vector<std::string> env, const std::string& out,
            const std::vector<std::string>& sources) {
  fs::remove_all(out);
  fs::create_directories(out);
  const auto t0 = Clock::now();
  const bench_tools::Exit x = bench_tools::wait(bench_tools::start({std::move(argv), std::move(env)}));
  Run r;
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  r.ok = x.ok;
  r.cpu = x.cpu;
  r.peak_mib = double(x.peak_kib) / 1024.0;
  if (r.ok) r.bytes = folder_bytes(out, sources);
  return r;
}

std::string load_average() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

int batch_main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int files = 23;
  std::vector<int> threads = {1, 2};
  std::string quarvel = bench_tools::built_quarvel(), dir, inputs;
  bool singles = true;
  for (bench_tools::Args a(argc, argv); a.next();) {
    if (a.is("--batch"))
      continue;
    else if (a.is("--files"))
      files = std::max(1, std::stoi(a.value()));
    else if (a.is("--threads"))
      threads = bench_tools::int_list(a.value());
    else if (a.is("--quarvel"))
      quarvel = a.value();
    else if (a.is("--dir"))
      dir = a.value();
    else if (a.is("--no-singles"))
      singles = false;
    else if (a.is("--inputs"))
      inputs = a.value();
    else
      a.unknown();
  }
  bench_tools::require_quarvel(quarvel);
  std::string tmpl = (fs::temp_directory_path() / "qv-lossless-batch-XXXXXX").string();
  const fs::path work = ::mkdtemp(tmpl.data());
  if (dir.empty()) dir = work.string();
  std::vector<std::string> corpus;
  if (!inputs.empty()) {
    for (const auto& e : fs::directory_iterator(inputs))
      if (e.is_regular_file() && e.path().extension() == ".png") corpus.push_back(e.path().string());
    std::sort(corpus.begin(), corpus.end());
    if (corpus.empty()) {
      std::fprintf(stderr, "no PNG files in %s\n", inputs.c_str());
      return 1;
    }
    files = int(corpus.size());
  } else {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    if (!bench_tools::run({self, "--write-corpus", dir, std::to_string(files)})) {
      std::fprintf(stderr, "cannot write the corpus in %s\n", dir.c_str());
      return 1;
    }
    for (int i = 0; i < files; ++i) corpus.push_back(corpus_name(dir, i));
  }
  const std::string data = bench_tools::data_home(work), out = (work / "out").string();

  auto ours = [&](const std::vector<std::string>& list, int t) {
    const std::string pipeline = (work / "pipeline.json").string(), n = std::to_string(t);
    std::ofstream(pipeline) << R"({"format":"png","quality":90,"maxWidth":1920,"maxHeight":1920,"resize":false,)"
                            << R"("crop":false,"output":")" << out << R"(","workers":)" << n
                            << R"(,"losslessOptimize":true,"runtime":{"cpuThreads":)" << n
                            << R"(,"collision":"overwrite"}})";
    std::vector<std::string> cmd{quarvel, "--cli", "--pipeline", pipeline};
    for (const auto& s : list) cmd.insert(cmd.end(), {"--input", s});
    return measure(cmd, {"XDG_DATA_HOME=" + data}, out, list);
  };

  uint64_t source_bytes = 0;
  for (const auto& s : corpus) source_bytes += file_size(s);
  if (inputs.empty())
    std::printf("lossless PNG over %d files of %ux%u (%.1f MB), one process per run; load average %s\n", files,
                kBatchWidth, kBatchHeight, double(source_bytes) / 1e6, load_average().c_str());
  else
    std::printf("lossless PNG over the %d files in %s (%.1f MB), one process per run; load average %s\n", files,
                inputs.c_str(), double(source_bytes) / 1e6, load_average().c_str());
  std::optional<Run> reference;
  if (auto optipng = bench_tools::find("optipng")) {
    std::vector<std::string> cmd{*optipng, "-o2", "-quiet", "-force", "-dir", out};
    cmd.insert(cmd.end(), corpus.begin(), corpus.end());
    reference = measure(cmd, {}, out, corpus);
    if (!reference->ok) reference.reset();
  }
  if (reference)
    std::printf("optipng -o2, %d files: %.2f s wall, %.2f s CPU, peak %.1f MiB, %llu bytes\n", files,
                reference->seconds, reference->cpu, reference->peak_mib, (unsigned long long)reference->bytes);
  else
    std::printf("optipng not installed\n");

  std::printf("\n%4s %6s %9s %8s %9s %13s %9s %10s %10s %9s\n", "thr", "files", "time s", "cpu s", "peak MiB",
              "peak/single", "bytes", "/optipng", "time/opti", "cpu/opti");
  for (int t : threads) {
    double largest_single = 0;
    std::string largest_name;
    if (singles)
      for (const auto& s : corpus) {
        Run r = ours({s}, t);
        if (!r.ok) {
          std::fprintf(stderr, "quarvel failed on %s\n", s.c_str());
          return 1;
        }
        if (r.peak_mib > largest_single) largest_single = r.peak_mib, largest_name = fs::path(s).filename().string();
      }
    if (singles)
      std::printf("%4d %6s %9s %8s %9.1f %13s   (largest single file: %s)\n", t, "each", "", "", largest_single, "",
                  largest_name.c_str());
    // t files at t threads: one per thread, the most a run can hold at once.
    std::vector<int> lengths;
    for (int n : {1, t, 3, files})
      if (n <= files && (lengths.empty() || n > lengths.back())) lengths.push_back(n);
    for (int n : lengths) {
      const std::vector<std::string> list(corpus.begin(), corpus.begin() + n);
      Run r = ours(list, t);
      if (!r.ok) {
        std::fprintf(stderr, "quarvel failed on %d files\n", n);
        return 1;
      }
      std::printf("%4d %6d %9.2f %8.2f %9.1f", t, n, r.seconds, r.cpu, r.peak_mib);
      if (singles)
        std::printf(" %13.3f", r.peak_mib / largest_single);
      else
        std::printf(" %13s", "");
      std::printf(" %9llu", (unsigned long long)r.bytes);
      if (reference && n == files)
        std::printf(" %10.4f %10.3f %9.3f", double(r.bytes) / double(reference->bytes), r.seconds / reference->seconds,
                    r.cpu / reference->cpu);
      std::printf("\n");
    }
  }
  std::printf("load average %s\n", load_average().c_str());
  fs::remove_all(work);  // a corpus kept in --dir lies outside it
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--write-corpus") == 0) return write_corpus(argv[2], std::stoi(argv[3]));
  if (argc > 1 && std::strcmp(argv[1], "--batch") == 0) return batch_main(argc, argv);
  bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  char tmpl[] = "/tmp/quarvel-lossless-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string dir = tmpl;
  const uint32_t k = quick ? 4 : 1;  // --quick divides every side by 4

  std::vector<Item> items;
  auto add_png = [&](const std::string& name, const Image& img) {
    // Sources as a typical fast writer leaves them: adaptive filters, fast deflate.
    quarvel_core::MemorySink sink;
    auto st = quarvel_core::encode(img, sink, quarvel_core::ImageFormat::Png, 90);
    if (!st) {
      std::fprintf(stderr, "encode %s: %s\n", name.c_str(), st.error().c_str());
      std::exit(1);
    }
    items.push_back({name, dir + "/" + name + ".png", false});
    save(items.back().path, sink.bytes());
  };
  auto add_jpeg = [&](const std::string& name, const Image& img, int q) {
    items.push_back({name, dir + "/" + name + ".jpg", true});
    save(items.back().path, quarvel_test::libjpeg_bytes(img, {.quality = q}));
  };
  std::printf("building the corpus in %s ...\n", dir.c_str());
  add_png("photo-1920x1280", photo(1920 / k, 1280 / k, PixelLayout::Rgb8));
  add_png("photo-4000x4000", photo(4000 / k, 4000 / k, PixelLayout::Rgb8));
  add_png("screenshot-1600x1000", screenshot(1600 / k, 1000 / k));
  add_png("palette-art-800x600", palette_art(800 / k, 600 / k));
  add_png("grey-1200x900", photo(1200 / k, 900 / k, PixelLayout::L8));
  add_png("rgb16-1000x800", photo(1000 / k, 800 / k, PixelLayout::Rgb16));
  add_png("alpha-1200x900", photo(1200 / k, 900 / k, PixelLayout::Rgba8));
  add_jpeg("jpeg-1920x1280-q85", photo(1920 / k, 1280 / k, PixelLayout::Rgb8), 85);
  add_jpeg("jpeg-4000x3000-q92", photo(4000 / k, 3000 / k, PixelLayout::Rgb8), 92);
  add_jpeg("jpeg-grey-1200x900-q80", photo(1200 / k, 900 / k, PixelLayout::L8), 80);

  const bool optipng = bench_tools::have("optipng"), jpegtran = bench_tools::have("jpegtran");
  quarvel_core::Pipeline pipe;
  pipe.format = "png";
  pipe.losslessOptimize = true;

  struct Totals {
    uint64_t src = 0, ours = 0, ref = 0;
    double t_ours = 0, t_ref = 0;
    bool ref_ok = true;
  } png, jpg;
  std::printf("%-26s %11s %11s %8s %11s %8s %s\n", "file", "source", "quarvel", "s", "reference", "s", "");
  for (const Item& it : items) {
    pipe.stripMetadata = it.jpeg;  // jpegtran runs with -copy none
    auto t0 = Clock::now();
    auto out = quarvel_core::lossless(it.path, pipe);
    double t = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!out) {
      std::fprintf(stderr, "%s: %s\n", it.name.c_str(), out.error().c_str());
      return 1;
    }
    uint64_t src = file_size(it.path);
    Totals& tot = it.jpeg ? jpg : png;
    tot.src += src;
    tot.ours += out->size();
    tot.t_ours += t;
    uint64_t ref = 0;
    double tr = -1;
    std::string note;
    if (!it.jpeg && optipng) {
      std::string o = it.path + ".optipng.png";
      tr = run_tool({"optipng", "-o2", "-quiet", "-force", "-out", o, it.path});
      ref = std::min(file_size(o), src);  // optipng also keeps the source when it cannot shrink it
    } else if (it.jpeg && jpegtran) {
      std::string a = it.path + ".opt.jpg", b = it.path + ".prog.jpg";
      double ta = run_tool({"jpegtran", "-copy", "none", "-optimize", "-outfile", a, it.path});
      double tb = run_tool({"jpegtran", "-copy", "none", "-progressive", "-outfile", b, it.path});
      tr = ta < 0 || tb < 0 ? -1 : ta + tb;
      ref = std::min(file_size(a), file_size(b));
      if (ref >= src) ref = src;
      note = out->size() == ref ? "same bytes as the smaller" : "DIFFERENT size";
    }
    if (tr < 0) tot.ref_ok = false;
    tot.ref += ref;
    tot.t_ref += tr;
    std::printf("%-26s %11llu %11zu %8.3f %11llu %8.3f %s\n", it.name.c_str(), (unsigned long long)src, out->size(), t,
                (unsigned long long)ref, tr, note.c_str());
  }
  auto summary = [](const char* what, const char* ref_name, const Totals& t) {
    std::printf("\n%s: source %llu bytes; quarvel %llu bytes in %.2f s", what, (unsigned long long)t.src,
                (unsigned long long)t.ours, t.t_ours);
    if (t.ref_ok && t.ref)
      std::printf("; %s %llu bytes in %.2f s\n  bytes quarvel/%s = %.4f, time quarvel/%s = %.3f\n", ref_name,
                  (unsigned long long)t.ref, t.t_ref, ref_name, double(t.ours) / double(t.ref), ref_name,
                  t.t_ours / t.t_ref);
    else
      std::printf("; %s not installed\n", ref_name);
  };
  summary("PNG", "optipng -o2", png);
  summary("JPEG", "jpegtran (both passes)", jpg);
  std::filesystem::remove_all(dir);
  return 0;
}
