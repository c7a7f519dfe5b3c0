// bench-deps: quarvel_ops
// Resampling speed: the four filters on 12-megapixel RGB8 and RGBA8 images, down
// to 1600x1200 and up by 2x, on one thread. Where `vips` is installed, the same
// reduction is timed with `vips reduce` (and `vips resize` for the enlargement)
// on the same pixels stored as a .v file, so no decoding is timed, with
// VIPS_CONCURRENCY=1. Its process start-up is measured on a tiny image and
// subtracted; both the raw and the net figure are printed.
#include "bench_tools.hpp"
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "quarvel/core/ops.hpp"

extern char** environ;

using namespace quarvel_core;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// A photo-like test card: smooth gradients with fine noise.
Image card(uint32_t w, uint32_t h, PixelLayout layout) {
  Image im(w, h, layout);
  std::mt19937 rng(7);
  const unsigned c = im.channels();
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* r = im.row(y);
    for (uint32_t x = 0; x < w; ++x)
      for (unsigned k = 0; k < c; ++k) {
        const int base = k == 3 ? 255 - int((x ^ y) & 15) : int((x * (k + 1) / 16 + y / (8 + k)) & 255);
        r[size_t(x) * c + k] = uint8_t(std::clamp(base + int(rng() % 17) - 8, 0, 255));
      }
  }
  return im;
}

// Best of n runs of fn, in milliseconds.
template <class Fn>
double best_of(int n, Fn&& fn) {
  double best = 1e30;
  for (int i = 0; i < n; ++i) {
    const auto t = Clock::now();
    fn();
    best = std::min(best, ms_since(t));
  }
  return best;
}

bool have_vips() {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string p = path;
  size_t start = 0;
  while (start <= p.size()) {
    const size_t end = p.find(':', start);
    const std::string dir = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && access((dir + "/vips").c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

// Runs vips with an argument list (no shell), one thread, output silenced.
bool run_vips(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"vips"};
  argv.insert(argv.end(), args.begin(), args.end());
  return bench_tools::run(std::move(argv), {"VIPS_CONCURRENCY=1"});
}

bool write_raw(const Image& im, const fs::path& path) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(im.data()), std::streamsize(im.size_bytes()));
  return bool(f);
}

// A .v file of the image, made by `vips rawload`.
bool to_v(const Image& im, const fs::path& dir, const std::string& name) {
  const fs::path raw = dir / (name + ".raw");
  if (!write_raw(im, raw)) return false;
  const bool ok = run_vips({"rawload", raw.string(), (dir / (name + ".v")).string(), std::to_string(im.width()),
                            std::to_string(im.height()), std::to_string(im.channels())});
  fs::remove(raw);
  return ok;
}

const char* filter_name(Filter f) {
  switch (f) {
    case Filter::Nearest:
      return "nearest";
    case Filter::Triangle:
      return "triangle";
    case Filter::CatmullRom:
      return "catmull-rom";
    default:
      return "lanczos3";
  }
}
const char* vips_kernel(Filter f) {
  switch (f) {
    case Filter::Nearest:
      return "nearest";
    case Filter::Triangle:
      return "linear";
    case Filter::CatmullRom:
      return "cubic";
    default:
      return "lanczos3";
  }
}

}  // namespace

int main() {
  const uint32_t w = 4000, h = 3000;
  const Filter filters[] = {Filter::Nearest, Filter::Triangle, Filter::CatmullRom, Filter::Lanczos3};
  const bool vips = have_vips();
  std::optional<fs::path> dir;
  if (vips) {
    char tmpl[] = "/tmp/quarvel-resize-bench-XXXXXX";
    if (mkdtemp(tmpl)) dir = fs::path(tmpl);
  }
  std::printf("resize_bench: %ux%u, one thread, best of several runs (ms)\n", w, h);
  if (!vips) std::printf("vips not found: no reference figures\n");
  for (PixelLayout layout : {PixelLayout::Rgb8, PixelLayout::Rgba8}) {
    const Image im = card(w, h, layout);
    const std::string name = std::string(layout_name(layout));
    bool vips_ok = dir && to_v(im, *dir, name) && to_v(card(16, 12, layout), *dir, name + "-tiny");
    for (bool down : {true, false}) {
      const uint32_t ow = down ? 1600 : 2 * w, oh = down ? 1200 : 2 * h;
      // Enlargements are dominated by faulting in the 144-192 MB outputs; fewer runs.
      const int runs = down ? 5 : 2;
      const int vips_runs = down ? 5 : 1;
      double startup = 0;
      if (vips_ok) {
        const std::string tiny = (*dir / (name + "-tiny.v")).string(), out = (*dir / "tiny-out.v").string();
        startup = best_of(vips_runs, [&] {
          down ? run_vips({"reduce", tiny, out, "2.5", "2.5", "--kernel", "nearest"})
               : run_vips({"resize", tiny, out, "2", "--kernel", "nearest"});
        });
      }
      for (Filter f : filters) {
        // One untimed run first, so the output pages are faulted in once.
        Image result = resize_exact(im, ow, oh, f);
        const double ours = best_of(runs, [&] { result = resize_exact(im, ow, oh, f); });
        std::printf("%-6s %-5s %-12s ours %8.1f", name.c_str(), down ? "down" : "up2x", filter_name(f), ours);
        if (vips_ok) {
          const std::string in = (*dir / (name + ".v")).string(), out = (*dir / "out.v").string();
          bool ok = true;
          const double raw = best_of(vips_runs, [&] {
            ok = ok && (down ? run_vips({"reduce", in, out, "2.5", "2.5", "--kernel", vips_kernel(f)})
                             : run_vips({"resize", in, out, "2", "--kernel", vips_kernel(f)}));
          });
          if (ok) {
            const double net = std::max(raw - startup, 0.1);
            std::printf("   vips %s %8.1f (net of %.1f start-up: %8.1f)   ratio ours/vips %.2f (raw %.2f)",
                        down ? "reduce" : "resize", raw, startup, net, ours / net, ours / raw);
          } else {
            std::printf("   vips failed");
          }
        }
        std::printf("\n");
      }
    }
  }
  if (dir) fs::remove_all(*dir);
  return 0;
}
