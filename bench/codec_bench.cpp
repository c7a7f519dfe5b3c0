// bench-deps: quarvel_codec testsupport
// Decode and encode of a 12-megapixel photograph-like image in each format, with
// the reference tools (cjpeg/djpeg at the same settings, cwebp/dwebp lossless at
// our effort) run in the same process on the same bytes, printed as ratios; and
// the size/time table of the lossless WebP efforts behind our choice.
//   codec_bench [width height]
#include "bench_tools.hpp"
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webp/encode.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "quarvel/core/codec.hpp"

extern char** environ;
using namespace quarvel_core;
using Clock = std::chrono::steady_clock;

namespace {

// Smooth shading, a few soft shapes, texture and sensor-like noise.
Image photo(uint32_t w, uint32_t h) {
  // Three bytes per pixel, with row() giving the start of each row so that p can step by 3 across
  // it.
  Image img(w, h, PixelLayout::Rgb8);
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* p = img.row(y);
    // v and u run from 0 to just under 1 down and across the image, so the picture scales to any
    // size.
    float v = float(y) / float(h);
    for (uint32_t x = 0; x < w; ++x, p += 3) {
      float u = float(x) / float(w);
      // Base gradient: red rises from 0.25 to 0.75 left to right, green from 0.3 to 0.7 top to
      // bottom, and blue falls from 0.6 to 0.3 toward the bottom-right corner.
      float c[3] = {0.25f + 0.5f * u, 0.3f + 0.4f * v, 0.6f - 0.3f * u * v};
      // dy is scaled by h/w so that distance is measured in widths and the shape stays round; on
      // 4000x3000, dy is multiplied by 0.75.
      float dx = u - 0.35f, dy = (v - 0.55f) * float(h) / float(w);
      float d = std::sqrt(dx * dx + dy * dy);
      // Soft disc of radius 0.2 around (0.35, 0.55): k is 1 at the centre and 0 at the edge,
      // blending the colour toward (0.8, 0.55, 0.4).
      if (d < 0.2f) {
        float k = 1.f - d / 0.2f;
        c[0] = c[0] * (1 - k) + 0.8f * k, c[1] = c[1] * (1 - k) + 0.55f * k, c[2] = c[2] * (1 - k) + 0.4f * k;
      }
      // A top-right rectangle with red halved gives the image one hard edge.
      if (u > 0.7f && v < 0.35f) c[0] *= 0.5f;
      // Texture of at most ±0.04 from a product of slow sine and cosine waves.
      float tex = 0.04f * std::sin(float(x) * 0.037f) * std::cos(float(y) * 0.023f);
      // A per-pixel hash; bytes 0, 1 and 2 of n feed the noise of red, green and blue.
      uint32_t n = quarvel_test::mix32(x * 73856093u ^ y * 19349663u);
      for (int i = 0; i < 3; ++i) {
        // A byte from 0 to 255 becomes noise from -0.015 to +0.015.
        float noise = (float((n >> (i * 8)) & 255) / 255.f - 0.5f) * 0.03f;
        // Clamping to [0, 1] keeps the byte conversion from wrapping, and the +0.5 rounds to
        // nearest.
        float s = std::fmin(std::fmax(c[i] + tex + noise, 0.f), 1.f);
        p[i] = uint8_t(s * 255.f + 0.5f);
      }
    }
  }
  return img;
}

// The fastest of the runs in milliseconds; with zero runs it returns 1e300.
double best_ms(int runs, const std::function<void()>& f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return best;
}

void write(const std::string& path, std::span<const uint8_t> b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// The ratio is ours over the reference, so below 1 means ours was faster; a ref of 0 means no tool
// ran and prints a dash instead.
void row(const char* what, double ours, const char* tool, double ref, size_t bytes) {
  if (ref > 0)
    std::printf("%-14s ours %8.1f ms   %-26s %8.1f ms   ratio %.2f   %9zu bytes\n", what, ours, tool, ref, ours / ref,
                bytes);
  else
    std::printf("%-14s ours %8.1f ms   %-26s %8s      %11s   %9zu bytes\n", what, ours, tool, "-", "", bytes);
}

}  // namespace

int main(int argc, char** argv) {
  // Width and height are taken only when both are given; otherwise the image is 4000x3000.
  uint32_t w = argc > 2 ? uint32_t(std::atoi(argv[1])) : 4000, h = argc > 2 ? uint32_t(std::atoi(argv[2])) : 3000;
  const int runs = 3;
  // The same quality as the cjpeg run below.
  const uint8_t quality = 90;
  const int effort = 1;  // kWebPLosslessLevel in the WebP encoder
  std::printf("codec_bench: %ux%u RGB photograph-like image, best of %d runs\n", w, h, runs);
  Image img = photo(w, h);
  // The process id in the folder name keeps runs that happen at the same time apart.
  auto dir = std::filesystem::temp_directory_path() / ("quarvel-codec-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string ppm = (dir / "in.ppm").string();
  {
    // A binary PPM header, the input that cjpeg and cwebp read.
    std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    std::ofstream f(ppm, std::ios::binary);
    f.write(head.data(), std::streamsize(head.size()));
    f.write(reinterpret_cast<const char*>(img.data()), std::streamsize(img.size_bytes()));
  }

  for (ImageFormat f : {ImageFormat::Jpeg, ImageFormat::WebP, ImageFormat::Png, ImageFormat::Tiff}) {
    Bytes encoded;
    // Each run replaces encoded, so decode and the written file use the bytes of the last run.
    double enc = best_ms(runs, [&] {
      MemorySink s;
      if (!encode(img, s, f, quality)) std::abort();
      encoded = s.take();
    });
    double dec = best_ms(runs, [&] {
      // Aborting rather than timing a failed decode keeps a broken codec from printing a number.
      if (!decode(encoded, f, DecodeLimits::defaults())) std::abort();
    });
    // The reference decoders read this file, so both sides decode the same bytes.
    std::string file = (dir / ("out." + std::string(format_pipeline_name(f)))).string();
    write(file, encoded);
    double ref_enc = 0, ref_dec = 0;
    std::string enc_tool = "-", dec_tool = "-";
    // The reference is timed only when both tools are found in the system folders; otherwise ref
    // stays 0 and the row shows a dash.
    if (f == ImageFormat::Jpeg && bench_tools::have("cjpeg") && bench_tools::have("djpeg")) {
      enc_tool = "cjpeg -q 90 -sample 1x1";
      dec_tool = "djpeg";
      std::string out = (dir / "ref.jpg").string();
      // Each reference time is a whole process start to exit, since run waits for it; -sample 1x1
      // keeps full-resolution chroma.
      ref_enc = best_ms(runs, [&] {
        bench_tools::run({"cjpeg", "-quality", "90", "-sample", "1x1", "-baseline", "-outfile", out, ppm});
      });
      ref_dec = best_ms(runs, [&] { bench_tools::run({"djpeg", "-outfile", "/dev/null", file}); });
    } else if (f == ImageFormat::WebP && bench_tools::have("cwebp") && bench_tools::have("dwebp")) {
      enc_tool = "cwebp -lossless -z " + std::to_string(effort) + " -exact";
      dec_tool = "dwebp";
      std::string out = (dir / "ref.webp").string();
      ref_enc = best_ms(runs, [&] {
        bench_tools::run({"cwebp", "-quiet", "-lossless", "-z", std::to_string(effort), "-exact", ppm, "-o", out});
      });
      // Without -o, dwebp decodes without writing a file.
      ref_dec = best_ms(runs, [&] { bench_tools::run({"dwebp", "-quiet", file}); });
    }
    std::string name = std::string(format_record_name(f));
    row((name + " encode").c_str(), enc, enc_tool.c_str(), ref_enc, encoded.size());
    row((name + " decode").c_str(), dec, dec_tool.c_str(), ref_dec, encoded.size());
  }

  // Lossless WebP: size against time per effort level, single-threaded.
  std::printf("\nlossless WebP effort (libwebp preset level), exact=1:\n");
  for (int level : {0, 1, 2, 3, 5}) {
    size_t size = 0;
    // One run per level.
    double ms = best_ms(1, [&] {
      WebPConfig config;
      WebPConfigInit(&config);
      WebPConfigLosslessPreset(&config, level);
      config.exact = 1;
      WebPPicture pic;
      WebPPictureInit(&pic);
      // Lossless encoding works on the ARGB form of the picture.
      pic.use_argb = 1;
      pic.width = int(w);
      pic.height = int(h);
      // The row stride is passed so the import reads each row at its real offset.
      WebPPictureImportRGB(&pic, img.data(), int(img.row_bytes()));
      WebPMemoryWriter mem;
      WebPMemoryWriterInit(&mem);
      pic.writer = WebPMemoryWrite;
      pic.custom_ptr = &mem;
      WebPEncode(&config, &pic);
      // The encoded size is read before the writer's buffer is cleared.
      size = mem.size;
      WebPMemoryWriterClear(&mem);
      WebPPictureFree(&pic);
    });
    // The level equal to effort is marked as the one the codec uses.
    std::printf("  level %d: %9.1f ms  %10zu bytes%s\n", level, ms, size, level == effort ? "   <- ours" : "");
  }
  std::filesystem::remove_all(dir);
  return 0;
}
