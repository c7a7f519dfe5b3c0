#pragma once
// Helpers for the PNG tests: an independent decoder (libspng) to RGBA16, and
// small deterministic pixel generators.
#include <spng.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qv_test {

struct Rgba16 {
  uint32_t width = 0, height = 0;
  std::vector<uint16_t> px;  // 4 samples per pixel
  std::string error;         // set when libspng refused the file
  bool operator==(const Rgba16& o) const { return width == o.width && height == o.height && px == o.px; }
};

inline Rgba16 decode_rgba16(std::span<const uint8_t> png) {
  Rgba16 r;
  spng_ctx* ctx = spng_ctx_new(0);
  auto fail = [&](int e) {
    r.error = spng_strerror(e);
    spng_ctx_free(ctx);
    return r;
  };
  if (int e = spng_set_png_buffer(ctx, png.data(), png.size())) return fail(e);
  spng_ihdr ihdr{};
  if (int e = spng_get_ihdr(ctx, &ihdr)) return fail(e);
  size_t len = 0;
  if (int e = spng_decoded_image_size(ctx, SPNG_FMT_RGBA16, &len)) return fail(e);
  r.width = ihdr.width;
  r.height = ihdr.height;
  r.px.resize(len / 2);
  if (int e = spng_decode_image(ctx, r.px.data(), len, SPNG_FMT_RGBA16, SPNG_DECODE_TRNS)) return fail(e);
  spng_ctx_free(ctx);
  return r;
}

// A repeatable pseudo-random sequence (xorshift), so fixtures never change.
struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return uint32_t(s >> 16);
  }
};

}  // namespace qv_test

#include <array>
#include <cstring>

namespace qv_test {

// Chunk types of a PNG in file order (stops at the first malformed length).
inline std::vector<std::string> chunk_types(std::span<const uint8_t> png) {
  std::vector<std::string> out;
  size_t pos = 8;
  while (pos + 12 <= png.size()) {
    uint32_t len = uint32_t(png[pos]) << 24 | uint32_t(png[pos + 1]) << 16 | uint32_t(png[pos + 2]) << 8 | png[pos + 3];
    out.emplace_back(reinterpret_cast<const char*>(&png[pos + 4]), 4);
    if (png.size() - pos - 12 < len) break;
    pos += 12 + size_t(len);
  }
  return out;
}

inline bool has_chunk(std::span<const uint8_t> png, const std::string& type) {
  for (auto& t : chunk_types(png))
    if (t == type) return true;
  return false;
}

// IHDR colour type and bit depth.
inline std::pair<int, int> color_and_depth(std::span<const uint8_t> png) { return {png[25], png[24]}; }

}  // namespace qv_test
