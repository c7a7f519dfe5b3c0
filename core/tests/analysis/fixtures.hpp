/*
 * Test helpers that make images in memory, encode them through quarvel_core::encode, write bytes
 * into a throwaway temporary folder and read back the dimensions of PNGs carried in data URLs.
 * gradient and encoded abort on anything they cannot produce, so a test never goes on with bad
 * input, and TempDir owns its folder for its lifetime.
 */
#pragma once
// Small images made in code and written into a temporary folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "quarvel/core/codec.hpp"
#include "quarvel/core/image.hpp"

namespace analysis_test {

using quarvel_core::Bytes;
using quarvel_core::Image;
using quarvel_core::ImageFormat;
using quarvel_core::PixelLayout;

// A smooth gradient with some texture, so encoders have real work.
inline Image gradient(uint32_t w, uint32_t h, PixelLayout layout = PixelLayout::Rgb8) {
  // Always drawn as RGBA first, then converted: RGB keeps the first three channels, L8 keeps the
  // green channel (the vertical ramp), and any other layout aborts.
  Image img(w, h, PixelLayout::Rgba8);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = img.row(y) + 4 * size_t(x);
      // Ramps from 0 at the first column to 255 at the last; with w of 256 the value is x itself,
      // and w of 1 divides by 1 instead of 0.
      p[0] = uint8_t(x * 255 / (w > 1 ? w - 1 : 1));
      p[1] = uint8_t(y * 255 / (h > 1 ? h - 1 : 1));
      p[2] = uint8_t((x * 7 + y * 13) & 0xFF);
      p[3] = uint8_t(255 - (x + y) % 64);
    }
  if (layout == PixelLayout::Rgba8) return img;
  Image out(w, h, layout);
  for (size_t i = 0; i < size_t(w) * h; ++i) {
    const uint8_t* s = img.data() + 4 * i;
    uint8_t* d = out.data() + out.bytes_per_pixel() * i;
    if (layout == PixelLayout::Rgb8) {
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
    } else if (layout == PixelLayout::L8)
      d[0] = s[1];
    else
      std::abort();
  }
  return out;
}

inline Bytes encoded(const Image& img, ImageFormat f, uint8_t quality = 90,
                     const quarvel_core::CarriedMetadata& meta = {}) {
  quarvel_core::MemorySink sink;
  auto st = quarvel_core::encode(img, sink, f, quality, meta);
  if (!st) std::abort();
  return sink.take();
}

inline void write_file(const std::filesystem::path& p, const Bytes& bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
inline void write_text(const std::filesystem::path& p, const std::string& s) {
  write_file(p, Bytes(s.begin(), s.end()));
}

// A fresh folder under the system's temporary folder, removed afterwards.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quarvel-analysis-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in tmpl in place while creating the folder under a unique name.
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // Folders a test made unreadable must be opened again before removal.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path, std::filesystem::directory_options::skip_permission_denied, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
    ::chmod(path.c_str(), 0755);
    std::filesystem::remove_all(path, ec);
  }
  std::string operator/(const std::string& name) const { return (path / name).string(); }
};

}  // namespace analysis_test

namespace analysis_test {

// The PNG bytes of a data URL, and the dimensions from their IHDR chunk.
inline Bytes data_url_png(const std::string& url) {
  const std::string prefix = "data:image/png;base64,";
  if (url.rfind(prefix, 0) != 0) return {};
  Bytes out;
  uint32_t acc = 0;
  int bits = 0;
  // Decoding stops at the first '=' padding; any character outside the base64 alphabet makes the
  // result empty.
  for (size_t i = prefix.size(); i < url.size() && url[i] != '='; ++i) {
    const char c = url[i];
    int v = c >= 'A' && c <= 'Z'   ? c - 'A'
            : c >= 'a' && c <= 'z' ? c - 'a' + 26
            : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '+'             ? 62
            : c == '/'             ? 63
                                   : -1;
    if (v < 0) return {};
    acc = acc << 6 | uint32_t(v);
    bits += 6;
    // Each character adds 6 bits and a byte is emitted once 8 are pending, so after two characters
    // one byte is out and 4 bits wait; bits shifted off the top of acc do not matter, since at
    // most 13 are ever pending.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(uint8_t(acc >> bits));
    }
  }
  return out;
}
struct Dims {
  uint32_t width = 0, height = 0;
  bool operator==(const Dims&) const = default;
};
inline Dims png_dims(const Bytes& png) {
  // Width and height are big-endian at offsets 16 and 20, after the 8-byte signature and IHDR's
  // length and type; shorter input gives 0 by 0.
  if (png.size() < 24) return {};
  auto be = [&](size_t i) {
    return uint32_t(png[i]) << 24 | uint32_t(png[i + 1]) << 16 | uint32_t(png[i + 2]) << 8 | png[i + 3];
  };
  return {be(16), be(20)};
}
inline Dims url_dims(const std::string& url) { return png_dims(data_url_png(url)); }

}  // namespace analysis_test
