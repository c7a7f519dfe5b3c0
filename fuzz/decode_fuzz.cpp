// fuzz-deps: quarvel_codec
// All four decoders through one entry: the content picks the format when it is
// recognised, else the first byte does. Header, metadata and orientation readers
// run on the same bytes; PNG's row-by-row decoder and chunk-walking orientation
// reader must agree with the whole ones wherever they succeed. Seeds are made in code: an empty input replays them, and
// a libFuzzer run writes them into its (empty) corpus folder first.
#include <webp/encode.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../core/src/codec/formats.hpp"
#include "quarvel/core/codec.hpp"
#include "quarvel/core/ops.hpp"

using namespace quarvel_core;

namespace {

// A row decode's rows, kept as one image.
struct Collect final : codec::RowSink {
  Image image;
  bool begin(uint32_t width, uint32_t height, PixelLayout layout) noexcept override {
    try {
      image = Image(width, height, layout);
    } catch (...) {
      return false;
    }
    return true;
  }
  uint8_t* row(uint32_t y) noexcept override { return image.row(y); }
  void ready(uint32_t) noexcept override {}
};

// The streamed road stands in for the whole decode only where both give the same.
void compare_png_roads(std::span<const uint8_t> body, const DecodeLimits& limits, const Result<Image>& whole) {
  const codec::SpanReader reader(body);
  Collect rows;
  if (codec::png_decode_rows(reader, limits, rows) && !(whole && rows.image == *whole)) std::abort();
  if (codec::png_orientation(reader) != read_orientation(body, ImageFormat::Png)) std::abort();
}

void exercise(std::span<const uint8_t> data) {
  if (data.empty()) return;
  Recognised r = recognise(data, {});
  ImageFormat format;
  std::span<const uint8_t> body = data;
  if (r.format) {
    format = *r.format;
  } else {
    format = ImageFormat(data[0] % 4);
    body = data.subspan(1);
  }
  DecodeLimits limits{8192, 8192, 64ull << 20};
  auto img = decode(body, format, limits);
  if (format == ImageFormat::Png) compare_png_roads(body, limits, img);
  if (img) {
    // Touch every byte so a decoder that leaves pixels unwritten shows under MSan-like tools.
    volatile uint8_t sum = 0;
    for (uint8_t b : img->bytes()) sum = uint8_t(sum + b);
    (void)apply_orientation(std::move(*img), uint8_t(1 + data.size() % 8));
  }
  (void)read_header_bytes(body, format);
  (void)read_orientation(body, format);
  if (auto m = read_metadata(body, format); m && m->exif) reset_exif_orientation(*m->exif);
  Bytes copy(body.begin(), body.end());
  reset_exif_orientation(copy);
}

Image sample(uint32_t w, uint32_t h, PixelLayout layout) {
  Image img(w, h, layout);
  for (size_t i = 0; i < img.size_bytes(); ++i) img.data()[i] = uint8_t(i * 37 + i / 7);
  return img;
}

std::vector<Bytes> seeds() {
  std::vector<Bytes> out;
  Bytes exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 1, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
  Bytes icc(300, 7);
  auto add = [&](const Image& img, ImageFormat f, CarriedMetadata m = {}) {
    MemorySink s;
    if (encode(img, s, f, 80, m)) out.push_back(s.take());
  };
  for (PixelLayout l : {PixelLayout::L8, PixelLayout::La8, PixelLayout::Rgb8, PixelLayout::Rgba8, PixelLayout::L16,
                        PixelLayout::Rgba16}) {
    add(sample(7, 5, l), ImageFormat::Png);
    add(sample(7, 5, l), ImageFormat::Tiff);
  }
  add(sample(9, 4, PixelLayout::Rgb32F), ImageFormat::Tiff);
  add(sample(16, 16, PixelLayout::Rgb8), ImageFormat::Png, {icc, exif});
  add(sample(16, 16, PixelLayout::Rgb8), ImageFormat::Jpeg);
  add(sample(17, 9, PixelLayout::L8), ImageFormat::Jpeg, {icc, exif});
  add(sample(12, 12, PixelLayout::Rgba8), ImageFormat::WebP);
  add(sample(12, 12, PixelLayout::Rgb8), ImageFormat::WebP, {icc, exif});
  add(sample(5, 5, PixelLayout::Rgba8), ImageFormat::Tiff, {icc, std::nullopt});
  // A grey TIFF with an IPTC block stored as LONGs (as some writers store it)
  // and as bytes: libtiff counts its bytes either way.
  for (uint16_t type : {uint16_t(4), uint16_t(7)}) {
    Bytes t = {'I', 'I', 42, 0, 16, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    auto u16 = [&](uint32_t v) { t.insert(t.end(), {uint8_t(v), uint8_t(v >> 8)}); };
    auto u32 = [&](uint32_t v) {
      u16(v & 0xFFFF);
      u16(v >> 16);
    };
    // tag, type, value: 4 x 2 grey pixels in one uncompressed strip at offset 8.
    const uint32_t entries[9][3] = {{256, 4, 4}, {257, 4, 2}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1},
                                    {273, 4, 8}, {277, 3, 1}, {278, 4, 2}, {279, 4, 8}};
    u16(10);
    for (const auto& e : entries) {
      u16(e[0]);
      u16(e[1]);
      u32(1);
      u32(e[2]);  // a SHORT in the entry's first two bytes, little-endian
    }
    u16(33723);
    u16(type);
    u32(type == 4 ? 4 : 16);
    u32(16 + 2 + 10 * 12 + 4);
    u32(0);
    for (uint8_t i = 0; i < 16; ++i) t.push_back(uint8_t(0x1C + i));
    out.push_back(std::move(t));
  }
  // A lossy WebP, which our encoder does not write.
  Image rgb = sample(20, 10, PixelLayout::Rgb8);
  uint8_t* lossy = nullptr;
  size_t n = WebPEncodeRGB(rgb.data(), 20, 10, 60, 50, &lossy);
  if (n) out.emplace_back(lossy, lossy + n);
  WebPFree(lossy);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  for (int i = 1; i < *argc; ++i) {
    std::filesystem::path p = (*argv)[i];
    std::error_code ec;
    if ((*argv)[i][0] == '-' || !std::filesystem::is_directory(p, ec)) continue;
    if (std::filesystem::directory_iterator(p, ec) != std::filesystem::directory_iterator()) return 0;
    int k = 0;
    for (const Bytes& s : seeds()) {
      std::ofstream f(p / ("seed-" + std::to_string(k++)), std::ios::binary);
      f.write(reinterpret_cast<const char*>(s.data()), std::streamsize(s.size()));
    }
    return 0;
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    for (const Bytes& s : seeds()) {
      exercise(s);
      // Truncations and a flipped byte of each seed, as the replay has no fuzzer.
      for (size_t cut = 1; cut < s.size(); cut += 1 + s.size() / 16) exercise({s.data(), cut});
      Bytes flipped = s;
      for (size_t i = 8; i < flipped.size(); i += 11) flipped[i] ^= 0x5a;
      exercise(flipped);
    }
    return 0;
  }
  exercise({data, size});
  return 0;
}
