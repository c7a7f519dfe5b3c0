#pragma once
// A photograph-like corpus for the batch benchmark, made in code: smooth
// lighting, soft blobs of colour, hard edges and sensor-like noise, so that
// JPEG and PNG sizes and decode costs resemble camera files.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "quarvel/core/codec.hpp"
#include "quarvel/core/image.hpp"

namespace batch_bench {

inline quarvel_core::Image photo_like(uint32_t w, uint32_t h, uint32_t seed) {
  using quarvel_core::Image;
  Image img(w, h, quarvel_core::PixelLayout::Rgb8);
  struct Blob {
    float x, y, r, c[3];
  };
  uint32_t s = seed * 2654435761u + 1;
  auto rnd = [&] {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  };
  std::vector<Blob> blobs(12);
  for (auto& b : blobs) {
    b.x = float(rnd() % w);
    b.y = float(rnd() % h);
    b.r = float(w) * (0.05f + float(rnd() % 100) / 400.0f);
    for (auto& c : b.c) c = float(int(rnd() % 160) - 80);
  }
  const float edge_x = float(w) * (0.3f + float(rnd() % 40) / 100.0f);
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* row = img.row(y);
    // Per row, the blobs' vertical terms; the horizontal ones follow per pixel.
    for (uint32_t x = 0; x < w; ++x) {
      float base[3] = {90.0f + 80.0f * float(y) / float(h), 110.0f + 60.0f * float(x) / float(w),
                       140.0f - 70.0f * float(y) / float(h)};
      for (const auto& b : blobs) {
        float dx = float(x) - b.x, dy = float(y) - b.y;
        float d2 = (dx * dx + dy * dy) / (b.r * b.r);
        if (d2 < 4.0f) {
          float k = 1.0f - d2 * 0.25f;
          k *= k;
          for (int c = 0; c < 3; ++c) base[c] += b.c[c] * k;
        }
      }
      if (float(x) > edge_x) base[0] *= 0.6f;
      uint32_t n = rnd();
      for (int c = 0; c < 3; ++c) {
        float v = base[c] + float(int((n >> (8 * c)) & 15) - 8);
        row[3 * x + c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
  }
  return img;
}

// Writes under a temporary name first and renames, so an interrupted run never
// leaves a cut-off file under the corpus's name.
inline void write_file(const std::string& path, std::span<const uint8_t> bytes) {
  std::ofstream(path + ".part", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  std::filesystem::rename(path + ".part", path);
}

struct CorpusFile {
  std::string path;
  uint32_t width, height;
};

// `count` files of about `megapixels` at 4:3 in dir/corpus, made once and reused:
// both batch benchmarks run over the same names and bytes.
inline std::vector<CorpusFile> corpus(const std::string& dir, double megapixels, quarvel_core::ImageFormat format,
                                      int count) {
  namespace fs = std::filesystem;
  const uint32_t w = uint32_t(std::lround(std::sqrt(megapixels * 1e6 * 4 / 3)));
  const uint32_t h = uint32_t(std::lround(double(w) * 3 / 4));
  const char* ext = format == quarvel_core::ImageFormat::Jpeg ? "jpg" : "png";
  std::vector<CorpusFile> out;
  fs::create_directories(dir + "/corpus");
  for (int i = 0; i < count; ++i) {
    std::string path =
        dir + "/corpus/" + std::to_string(w) + "x" + std::to_string(h) + "-" + std::to_string(i) + "." + ext;
    if (!fs::exists(path)) {
      auto img = photo_like(w, h, uint32_t(i) + (format == quarvel_core::ImageFormat::Png ? 1000 : 0));
      quarvel_core::MemorySink sink;
      if (!quarvel_core::encode(img, sink, format, 92)) {
        std::fprintf(stderr, "cannot encode the corpus\n");
        std::exit(1);
      }
      write_file(path, sink.bytes());
    }
    out.push_back({path, w, h});
  }
  return out;
}

}  // namespace batch_bench
