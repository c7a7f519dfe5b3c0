// bench-deps: quarvel_lossless testsupport
// Lossless recompression over a corpus made in code (photographs, screenshots,
// palette art, grey, 16-bit, alpha; JPEG photographs), against `optipng -o2` and
// `jpegtran -copy none -optimize` / `-progressive` on the same files in the same
// run. Prints bytes and time per file and in total, and the ratios.
//   lossless_bench            the whole corpus
//   lossless_bench --quick    small images only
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
#include <string>
#include <vector>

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

}  // namespace

int main(int argc, char** argv) {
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
