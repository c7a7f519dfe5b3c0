/*
 * Builds the inputs the core tests feed to the decoders, encoders and pipeline. It draws synthetic
 * images in Rgba32F and converts them to any layout, encodes them or assembles PNG, JPEG, WebP and
 * TIFF bytes by hand, and writes EXIF blocks. It also lists damaged and harmless files together
 * with the message each should give. The PNG helpers share one chunk walker and png_chunk, which
 * computes the CRC with libdeflate. The JPEG helpers find scans and markers by byte search, and
 * damaged_jpegs asks libjpeg itself for the first warning each damaged copy gives. Failures inside
 * helpers are recorded with EXPECT, so a test goes on with whatever bytes came out. TempDir owns a
 * mkdtemp directory and removes it with its contents when destroyed.
 */
#include "fixtures.hpp"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <webp/mux.h>

#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "quarvel/core/ops.hpp"

namespace quarvel_test {

using namespace quarvel_core;

namespace {

// Fills an Rgba16 master of unit values, then converts to the wanted layout.
template <class F>
Image make(uint32_t w, uint32_t h, PixelLayout layout, F&& value) {
  // The callback gets x, y and a pointer to that pixel's four float channels, visited in row
  // order. The result is converted to the wanted layout once, at the end.
  Image master(w, h, PixelLayout::Rgba32F);
  float* p = master.samples<float>();
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x, p += 4) value(x, y, p);
  return to_layout(master, layout);
}

}  // namespace

Image photo(uint32_t w, uint32_t h, PixelLayout layout, uint32_t seed) {
  // max(w, 1) keeps the divisions finite when a side is zero.
  float fw = float(std::max(w, 1u)), fh = float(std::max(h, 1u));
  // A few soft blobs placed by the seed.
  struct Blob {
    float x, y, r, c[3];
  } blobs[6];
  for (int i = 0; i < 6; ++i) {
    // Each blob comes from mix32 of a seed-derived value k. The centre is k % 1000 and (k >> 10) %
    // 1000 over 1000, in [0, 0.999]. The radius is 0.08 plus up to 99/600, so at most about 0.245.
    // Its colour comes from mix32 of k, k + 1 and k + 2.
    uint32_t k = mix32(seed * 977 + i);
    blobs[i] = {float(k % 1000) / 1000.f,
                float((k >> 10) % 1000) / 1000.f,
                0.08f + float((k >> 20) % 100) / 600.f,
                {float(mix32(k) % 256) / 255.f, float(mix32(k + 1) % 256) / 255.f, float(mix32(k + 2) % 256) / 255.f}};
  }
  return make(w, h, layout, [&](uint32_t x, uint32_t y, float* px) {
    float u = float(x) / fw, v = float(y) / fh;
    float c[3] = {0.25f + 0.5f * u, 0.3f + 0.4f * v, 0.6f - 0.3f * u * v};
    for (const Blob& b : blobs) {
      // dy is scaled by fh / fw so blobs are round in pixels rather than in unit coordinates. The
      // weight falls linearly from 1 at the centre to 0 at the radius.
      float dx = u - b.x, dy = (v - b.y) * fh / fw;
      float d = std::sqrt(dx * dx + dy * dy);
      float wgt = d < b.r ? 1.f - d / b.r : 0.f;
      for (int i = 0; i < 3; ++i) c[i] = c[i] * (1.f - wgt) + b.c[i] * wgt;
    }
    // A hard edge, fine texture and noise.
    if (u > 0.7f && v < 0.35f) c[0] *= 0.5f;
    float tex = 0.04f * std::sin(float(x) * 0.37f) * std::cos(float(y) * 0.23f);
    // The noise depends only on x, y and seed, so equal arguments give equal images. Each low byte
    // of n sets one channel's noise within ±0.015.
    uint32_t n = mix32(x * 73856093u ^ y * 19349663u ^ seed);
    for (int i = 0; i < 3; ++i) {
      float noise = (float((n >> (i * 8)) & 255) / 255.f - 0.5f) * 0.03f;
      px[i] = std::clamp(c[i] + tex + noise, 0.f, 1.f);
    }
    // Alpha varies smoothly over the image between 0 and 1, so every converted layout with alpha
    // carries partial transparency.
    px[3] = std::clamp(0.5f + 0.5f * std::sin(u * 3.1f + v * 1.7f), 0.f, 1.f);
  });
}

Image gradient(uint32_t w, uint32_t h, PixelLayout layout) {
  // Dividing by w - 1 makes the last column exactly 1, e.g. w = 5 gives 0, 0.25, 0.5, 0.75, 1.
  // max(..., 1) covers a one-pixel side. Alpha runs from 1 on the left to 0.5 on the right.
  float fw = float(std::max(w - 1, 1u)), fh = float(std::max(h - 1, 1u));
  return make(w, h, layout, [&](uint32_t x, uint32_t y, float* px) {
    px[0] = float(x) / fw;
    px[1] = float(y) / fh;
    px[2] = (float(x) / fw + float(y) / fh) / 2;
    px[3] = 1.f - float(x) / fw / 2;
  });
}

// Writes each channel as one byte at data(), stepping by channels(), so every position gets
// distinct values and any flip, rotation or transpose shows.
Image asymmetric(uint32_t w, uint32_t h, PixelLayout layout) {
  Image img(w, h, layout);
  unsigned ch = img.channels();
  uint8_t* p = img.data();
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x, p += ch) {
      if (ch <= 2) {
        // For one or two channels the grey value is y * 16 + x, which is distinct for x and y
        // below 16 and wraps past 255.
        p[0] = uint8_t(y * 16 + x);
      } else {
        p[0] = uint8_t(x);
        p[1] = uint8_t(y);
        p[2] = uint8_t(x * 7 + y * 3);
      }
      // With two or four channels the last one, alpha, is 255 - x - y, so it too changes with
      // position.
      if (ch == 2 || ch == 4) p[ch - 1] = uint8_t(255 - x - y);
    }
  return img;
}

Image solid(uint32_t w, uint32_t h, PixelLayout layout, std::span<const uint8_t> pixel) {
  Image img(w, h, layout);
  size_t bpp = img.bytes_per_pixel();
  // Copies the pixel into every pixel. A span shorter than bytes_per_pixel fills only the first
  // bytes of each pixel.
  for (size_t i = 0; i < size_t(w) * h; ++i)
    std::memcpy(img.data() + i * bpp, pixel.data(), std::min(bpp, pixel.size()));
  return img;
}

Bytes encode_bytes(const Image& image, ImageFormat format, uint8_t quality, const CarriedMetadata& metadata) {
  MemorySink sink;
  auto s = encode(image, sink, format, quality, metadata);
  // A failed encode marks the test failed, but whatever the sink holds is still returned.
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error());
  return sink.take();
}

Image decode_ok(std::span<const uint8_t> bytes) {
  auto r = decode_bytes(bytes);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  // On failure the failure is recorded and an empty default Image is returned, so the calling test
  // can go on.
  return r ? std::move(*r) : Image();
}

// Builds a TIFF-style EXIF block: byte order mark, 42, the offset 8 of the single directory, its
// entries of 12 bytes each, a zero next-directory offset, then the description text.
Bytes exif_block(bool be, std::optional<uint16_t> orientation) {
  Bytes b;
  auto u16 = [&](uint16_t v) {
    if (be)
      b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
    else
      b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
  };
  auto u32 = [&](uint32_t v) {
    if (be)
      b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    else
      b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
  };
  const std::string desc = "A test image description";  // stored outside the directory
  uint16_t entries = orientation ? 3 : 2;
  b.insert(b.end(), be ? std::initializer_list<uint8_t>{'M', 'M'} : std::initializer_list<uint8_t>{'I', 'I'});
  u16(42);
  u32(8);
  u16(entries);
  // The text starts right after the directory. With an orientation that is 8 + 2 + 36 + 4 = 50,
  // without one 8 + 2 + 24 + 4 = 38.
  uint32_t desc_at = 8 + 2 + 12 * entries + 4;
  // 0x010E ImageDescription (ASCII, offset), 0x010F Make (ASCII, inline "Qv\0"), 0x0112 Orientation.
  u16(0x010E), u16(2), u32(uint32_t(desc.size() + 1)), u32(desc_at);
  // The count 3 includes the terminating zero. Three bytes fit the four-byte value field, so the
  // text is stored inline and padded with one more zero.
  u16(0x010F), u16(2), u32(3), b.insert(b.end(), {'Q', 'v', 0, 0});
  // A SHORT with count 1 takes the first two bytes of the value field; u16(0) pads the other two.
  if (orientation) u16(0x0112), u16(3), u32(1), u16(*orientation), u16(0);
  u32(0);
  b.insert(b.end(), desc.begin(), desc.end());
  b.push_back(0);
  return b;
}

Bytes jpeg_with_segment(std::span<const uint8_t> jpeg, uint8_t marker, std::span<const uint8_t> payload) {
  // The new segment goes right after the first two bytes, the start-of-image marker, ahead of
  // every existing segment.
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  // A JPEG segment length counts its own two bytes plus the payload, written big-endian.
  size_t len = payload.size() + 2;
  out.insert(out.end(), {0xFF, marker, uint8_t(len >> 8), uint8_t(len)});
  out.insert(out.end(), payload.begin(), payload.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

Bytes jpeg_with_orientation(std::span<const uint8_t> jpeg, uint16_t orientation) {
  // The APP1 payload is "Exif" with two zero bytes, followed by a little-endian block.
  Bytes app1{'E', 'x', 'i', 'f', 0, 0};
  const Bytes block = exif_block(false, orientation);
  app1.insert(app1.end(), block.begin(), block.end());
  return jpeg_with_segment(jpeg, 0xE1, app1);
}

quarvel_core::Pipeline fit(uint32_t box, const char* filter) {
  quarvel_core::Pipeline p;
  p.format = "jpeg";
  p.quality = 82;
  // Resizes into a square box of the given side, so the longer side of the image decides the
  // scale.
  p.maxWidth = p.maxHeight = box;
  p.resize = true;
  p.interpolation = filter;
  return p;
}

Bytes zlib_of(std::span<const uint8_t> data) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  // The buffer is sized to libdeflate's bound for level 6, then shrunk to the bytes actually
  // written.
  Bytes z(libdeflate_zlib_compress_bound(c, data.size()));
  z.resize(libdeflate_zlib_compress(c, data.data(), data.size(), z.data(), z.size()));
  libdeflate_free_compressor(c);
  return z;
}

Bytes png_chunk(std::string_view type, std::span<const uint8_t> body) {
  Bytes c;
  uint32_t n = uint32_t(body.size());
  c.insert(c.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
  c.insert(c.end(), type.begin(), type.end());
  c.insert(c.end(), body.begin(), body.end());
  // The CRC covers the type and body, skipping the four length bytes; the length counts the body
  // only.
  uint32_t crc = libdeflate_crc32(0, c.data() + 4, c.size() - 4);
  c.insert(c.end(), {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
  return c;
}

Bytes png_with_chunk(std::span<const uint8_t> png, std::string_view type, std::span<const uint8_t> body) {
  return png_with_chunks(png, png_chunk(type, body));
}

Bytes png_with_chunks(std::span<const uint8_t> png, std::span<const uint8_t> chunks) {
  size_t pos = 8;
  // Starts after the eight-byte signature. Each step skips 12 bytes (length, type, CRC) plus the
  // body and stops at the first IDAT or IEND, so the new chunks land before the image data.
  while (pos + 8 <= png.size()) {
    uint32_t len = uint32_t(png[pos]) << 24 | uint32_t(png[pos + 1]) << 16 | uint32_t(png[pos + 2]) << 8 | png[pos + 3];
    if (std::memcmp(&png[pos + 4], "IDAT", 4) == 0 || std::memcmp(&png[pos + 4], "IEND", 4) == 0) break;
    pos += 12 + len;
  }
  Bytes out(png.begin(), png.begin() + pos);
  out.insert(out.end(), chunks.begin(), chunks.end());
  out.insert(out.end(), png.begin() + pos, png.end());
  return out;
}

namespace {

// Calls fn(type, chunk start, chunk end) for each chunk of a PNG.
template <class F>
void each_chunk(std::span<const uint8_t> png, F&& fn) {
  for (size_t pos = 8; pos + 12 <= png.size();) {
    const uint32_t len =
        uint32_t(png[pos]) << 24 | uint32_t(png[pos + 1]) << 16 | uint32_t(png[pos + 2]) << 8 | png[pos + 3];
    // end is clamped to the file size, so a length running past the end makes the last callback
    // end at the file's end and stops the walk. A header needs 12 bytes to be visited.
    const size_t end = std::min(png.size(), pos + 12 + size_t(len));
    fn(std::string_view(reinterpret_cast<const char*>(&png[pos + 4]), 4), pos, end);
    pos = end;
  }
}

}  // namespace

Bytes png_image_data(std::span<const uint8_t> png) {
  Bytes z;
  each_chunk(png, [&](std::string_view type, size_t at, size_t end) {
    // The body lies between the eight-byte header and the four-byte CRC. All IDAT bodies joined in
    // order form the one zlib stream.
    if (type == "IDAT") z.insert(z.end(), png.begin() + ptrdiff_t(at + 8), png.begin() + ptrdiff_t(end - 4));
  });
  return z;
}

Bytes png_with_image_data(std::span<const uint8_t> png, std::span<const uint8_t> zlib, size_t idat) {
  Bytes out(png.begin(), png.begin() + 8);
  bool written = false;
  // Non-IDAT chunks are copied as they are. The first IDAT is replaced by the given stream cut
  // into chunks of at most idat bytes, and written then drops every later IDAT. An empty stream
  // writes no IDAT.
  each_chunk(png, [&](std::string_view type, size_t at, size_t end) {
    if (type != "IDAT") {
      out.insert(out.end(), png.begin() + ptrdiff_t(at), png.begin() + ptrdiff_t(end));
      return;
    }
    for (size_t from = 0; !written && from < zlib.size(); from += idat) {
      const Bytes c = png_chunk("IDAT", zlib.subspan(from, std::min(idat, zlib.size() - from)));
      out.insert(out.end(), c.begin(), c.end());
    }
    written = true;
  });
  return out;
}

std::vector<DamagedPng> damaged_pngs(std::span<const uint8_t> png) {
  const Bytes z = png_image_data(png);
  // The zeroed block below spans 4 KiB around the middle, so the stream has to be well larger for
  // the block to stay inside it.
  EXPECT_GT(z.size(), size_t(16 << 10));  // room for damage well inside the stream
  auto crc_of_last = [](Bytes f, std::string_view which) {
    size_t crc = 0;
    each_chunk(f, [&](std::string_view type, size_t, size_t end) {
      // end - 1 is the last CRC byte of the last chunk of that type. Flipping its low bit makes
      // the stored CRC wrong while the data stays intact.
      if (type == which) crc = end - 1;
    });
    f[crc] ^= 0x01;
    return f;
  };
  const Bytes original(png.begin(), png.end());
  // Ancillary chunks, which libspng skips unread or drops when damaged: a colour
  // profile (carried into the output), a private chunk, text after the image data.
  Bytes iccp = bytes_of(std::string("icc\0\0", 5));
  // The iCCP body is a name, a NUL, compression method 0 and then the zlib data.
  const Bytes profile = zlib_of(Bytes(300, 'p'));
  iccp.insert(iccp.end(), profile.begin(), profile.end());
  // IEND is always the last 12 bytes (empty body), so the tEXt chunk goes between the image data
  // and IEND.
  Bytes text_after(original.begin(), original.end() - 12);  // IEND goes after the text
  const Bytes text = png_chunk("tEXt", bytes_of(std::string("Comment\0after the rows", 22)));
  text_after.insert(text_after.end(), text.begin(), text.end());
  text_after.insert(text_after.end(), original.end() - 12, original.end());
  Bytes zeroed = z;
  std::fill(zeroed.begin() + ptrdiff_t(z.size() / 2 - 2048), zeroed.begin() + ptrdiff_t(z.size() / 2 + 2048), 0);
  Bytes adler = z;
  // The last byte of the stream belongs to its big-endian Adler-32, so only the checksum is wrong.
  adler.back() ^= 0x01;
  const std::span<const uint8_t> whole(z);
  // idat_end is the end of the last IDAT chunk, so cutting two bytes before it lands inside that
  // chunk's CRC.
  size_t idat_end = 0;
  each_chunk(original, [&](std::string_view type, size_t, size_t end) {
    if (type == "IDAT") idat_end = end;
  });
  auto cut = [](const Bytes& f, size_t at) { return Bytes(f.begin(), f.begin() + ptrdiff_t(at)); };
  const char* truncated = "PNG: end of stream";  // libspng's text for a file cut in its rows
  // Each case pairs a name, the damaged bytes and the message expected. Any cut after the last row
  // gives the end-of-stream text, and a CRC flip gives the checksum error even in ancillary
  // chunks. Splitting at z.size() - 4 puts only the Adler bytes in a last IDAT of their own.
  return {
      // Every row there, but not the file's end.
      {"cut inside the last IDAT checksum", cut(original, idat_end - 2), truncated},
      {"cut before IEND", cut(original, original.size() - 12), truncated},
      {"cut inside the IEND checksum", cut(original, original.size() - 2), truncated},
      {"cut before the text after the image data", cut(text_after, text_after.size() - 12 - text.size()), truncated},
      {"cut inside the text after the image data", cut(text_after, text_after.size() - 12 - text.size() / 2),
       truncated},
      {"a wrong IDAT checksum", crc_of_last(original, "IDAT"), "PNG: invalid chunk checksum"},
      {"a wrong checksum of an IDAT after the one with the last row",
       crc_of_last(png_with_image_data(png, z, z.size() - 4), "IDAT"), "PNG: invalid chunk checksum"},
      {"a wrong IEND checksum", crc_of_last(original, "IEND"), "PNG: invalid chunk checksum"},
      {"a wrong iCCP checksum", crc_of_last(png_with_chunk(original, "iCCP", iccp), "iCCP"),
       "PNG: invalid chunk checksum"},
      {"a wrong checksum of a private chunk", crc_of_last(png_with_chunk(original, "prVt", bytes_of("abc")), "prVt"),
       "PNG: invalid chunk checksum"},
      {"a wrong checksum of text after the image data", crc_of_last(text_after, "tEXt"),
       "PNG: invalid chunk checksum"},
      {"4 KiB zeroed in the middle of the stream", png_with_image_data(png, zeroed), "PNG: invalid scanline filter"},
      {"the stream cut at two thirds", png_with_image_data(png, whole.first(z.size() * 2 / 3)),
       "PNG: IDAT stream too short"},
      {"a wrong Adler-32", png_with_image_data(png, adler), "PNG: IDAT stream error"},
  };
}

Bytes raw_png(const RawPng& png) {
  // Colour type 2 has 3 channels, 4 has 2, 6 has 4, and the others 1. row rounds bits up to bytes,
  // e.g. width 3 at one channel of depth 1 gives (3 + 7) / 8 = 1 byte.
  const unsigned channels = png.color_type == 2 ? 3 : png.color_type == 4 ? 2 : png.color_type == 6 ? 4 : 1;
  const size_t row = (size_t(png.width) * channels * png.depth + 7) / 8;
  EXPECT_EQ(png.samples.size(), row * png.height);
  Bytes filtered;
  if (!png.interlaced) {
    for (uint32_t y = 0; y < png.height; ++y) {
      // Filter type 0 at the start of every row leaves the samples unfiltered.
      filtered.push_back(0);
      filtered.insert(filtered.end(), png.samples.begin() + ptrdiff_t(y * row),
                      png.samples.begin() + ptrdiff_t((y + 1) * row));
    }
  } else {
    EXPECT_GE(png.depth, 8);
    // With depth at least 8 each pixel is px whole bytes, which the per-pixel copy needs. The
    // tables give each Adam7 pass its start and step in x and y.
    const size_t px = channels * png.depth / 8;
    const uint32_t x0[7] = {0, 4, 0, 2, 0, 1, 0}, y0[7] = {0, 0, 4, 0, 2, 0, 1};
    const uint32_t dx[7] = {8, 8, 4, 4, 2, 2, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
    for (int pass = 0; pass < 7; ++pass) {
      if (x0[pass] >= png.width) continue;  // an empty pass has no rows at all
      for (uint32_t y = y0[pass]; y < png.height; y += dy[pass]) {
        filtered.push_back(0);
        for (uint32_t x = x0[pass]; x < png.width; x += dx[pass]) {
          const auto at = png.samples.begin() + ptrdiff_t(y * row + x * px);
          filtered.insert(filtered.end(), at, at + ptrdiff_t(px));
        }
      }
    }
  }
  const Bytes z = zlib_of(filtered);

  Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  auto add = [&](std::string_view type, std::span<const uint8_t> body) {
    const Bytes chunk = png_chunk(type, body);
    out.insert(out.end(), chunk.begin(), chunk.end());
  };
  auto be = [](uint32_t v) {
    return std::array<uint8_t, 4>{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  };
  Bytes ihdr;
  for (uint32_t v : {png.width, png.height}) {
    const auto b = be(v);
    ihdr.insert(ihdr.end(), b.begin(), b.end());
  }
  // Compression and filter method 0, then interlace 0 or 1.
  ihdr.insert(ihdr.end(), {png.depth, png.color_type, 0, 0, uint8_t(png.interlaced ? 1 : 0)});
  add("IHDR", ihdr);
  // Optional PLTE and tRNS come before the data. eXIf goes before or after the IDAT chunks as
  // exif_after_data says, and idat sets the size of each IDAT chunk.
  if (!png.plte.empty()) add("PLTE", png.plte);
  if (!png.trns.empty()) add("tRNS", png.trns);
  if (!png.exif.empty() && !png.exif_after_data) add("eXIf", png.exif);
  for (size_t at = 0; at < z.size(); at += png.idat)
    add("IDAT", std::span<const uint8_t>(z).subspan(at, std::min(png.idat, z.size() - at)));
  if (!png.exif.empty() && png.exif_after_data) add("eXIf", png.exif);
  add("IEND", {});
  return out;
}

Bytes tiny_lossless_webp(uint32_t width, uint32_t height) {
  Bytes bits;
  uint64_t pending = 0;
  int count = 0;
  // put ORs the value in above the pending bits and flushes every whole byte, so fields are packed
  // least significant bit first, as VP8L reads them.
  auto put = [&](uint32_t value, int n) {  // least significant bit first
    pending |= uint64_t(value) << count;
    for (count += n; count >= 8; count -= 8, pending >>= 8) bits.push_back(uint8_t(pending));
  };
  put(0x2f, 8);  // the lossless signature
  // The 14-bit fields hold each side minus one, so sides run from 1 to 16384.
  put(width - 1, 14);
  put(height - 1, 14);
  put(0, 1);  // no alpha
  put(0, 3);  // version
  put(0, 1);  // no transform
  put(0, 1);  // no colour cache
  put(0, 1);  // one prefix code group
  // Five codes that are simple, with one one-bit-wide symbol 0, make every code take no bits per
  // pixel, so no pixel data follows.
  for (int code = 0; code < 5; ++code) {
    put(1, 1);  // a simple code
    put(0, 1);  // of one symbol
    put(0, 1);  // written in one bit
    put(0, 1);  // symbol 0
  }
  if (count) bits.push_back(uint8_t(pending));
  // The chunk size is the unpadded length. An odd payload gets one zero pad byte, which counts in
  // the RIFF size but not the chunk size.
  const uint32_t chunk = uint32_t(bits.size());
  if (bits.size() % 2) bits.push_back(0);
  auto le = [](Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
  };
  Bytes out = bytes_of("RIFF");
  // The RIFF size is "WEBP" (4) plus the chunk header (8) plus the padded payload.
  le(out, uint32_t(12 + bits.size()));
  out.insert(out.end(), {'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'});
  le(out, chunk);
  out.insert(out.end(), bits.begin(), bits.end());
  return out;
}

Bytes animated_webp(const std::vector<Bytes>& frames) {
  std::unique_ptr<WebPMux, void (*)(WebPMux*)> mux(WebPMuxNew(), WebPMuxDelete);
  // Background colour 0xffffffff and loop count 0.
  WebPMuxAnimParams params{0xffffffff, 0};
  WebPMuxSetAnimationParams(mux.get(), &params);
  for (const Bytes& f : frames) {
    WebPMuxFrameInfo info{};
    // Each frame keeps offset zero from value-initialisation, lasts 100 ms and neither blends nor
    // disposes. The 1 passed to WebPMuxPushFrame has the mux copy the bitstream.
    info.bitstream = {f.data(), f.size()};
    info.duration = 100;
    info.id = WEBP_CHUNK_ANMF;
    info.dispose_method = WEBP_MUX_DISPOSE_NONE;
    info.blend_method = WEBP_MUX_NO_BLEND;
    EXPECT_EQ(WebPMuxPushFrame(mux.get(), &info, 1), WEBP_MUX_OK);
  }
  WebPData out{};
  EXPECT_EQ(WebPMuxAssemble(mux.get(), &out), WEBP_MUX_OK);
  Bytes anim(out.bytes, out.bytes + out.size);
  // The assembled buffer belongs to libwebp, so it is copied into Bytes and then released with
  // WebPDataClear.
  WebPDataClear(&out);
  return anim;
}

Bytes webp_with_chunks(std::span<const uint8_t> webp, const std::vector<std::pair<std::string, Bytes>>& chunks) {
  WebPData in{webp.data(), webp.size()};
  // copy_data 1 makes the mux copy the input, and the WebPMuxSetChunk calls below copy each
  // chunk's data too.
  std::unique_ptr<WebPMux, void (*)(WebPMux*)> mux(WebPMuxCreate(&in, 1), WebPMuxDelete);
  EXPECT_TRUE(mux);
  for (const auto& [id, data] : chunks) {
    WebPData d{data.data(), data.size()};
    EXPECT_EQ(WebPMuxSetChunk(mux.get(), id.c_str(), &d, 1), WEBP_MUX_OK);
  }
  WebPData out{nullptr, 0};
  EXPECT_EQ(WebPMuxAssemble(mux.get(), &out), WEBP_MUX_OK);
  Bytes result(out.bytes, out.bytes + out.size);
  WebPDataClear(&out);
  return result;
}

// Returns a file that gives a w×h size but holds no pixel data, so only header reads can succeed.
Bytes header_only(ImageFormat format, uint32_t w, uint32_t h) {
  Bytes b;
  auto be32 = [&](uint32_t v) { b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}); };
  switch (format) {
    case ImageFormat::Png: {
      b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
      Bytes ihdr;
      for (uint32_t v : {w, h})
        ihdr.insert(ihdr.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
      // 8-bit RGB, no interlace. IEND follows straight after IHDR, with no IDAT.
      ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
      Bytes c = png_chunk("IHDR", ihdr), e = png_chunk("IEND", {});
      b.insert(b.end(), c.begin(), c.end());
      b.insert(b.end(), e.begin(), e.end());
      break;
    }
    case ImageFormat::Jpeg:
      // The size goes into the frame header as big-endian 16-bit values, height before width.
      b = {0xFF,       0xD8,
           0xFF,       0xC0,
           0,          17,
           8,          uint8_t(h >> 8),
           uint8_t(h), uint8_t(w >> 8),
           uint8_t(w), 3,
           1,          0x11,
           0,          2,
           0x11,       1,
           3,          0x11,
           1,
           // The scan's header, which jpeglib reads before it looks for tables.
           0xFF, 0xDA, 0, 12, 3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0,
           0xFF,       0xD9};
      break;
    case ImageFormat::WebP: {
      // An extended header with the canvas size and nothing after it.
      b = {'R', 'I', 'F', 'F', 22, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X', 10, 0, 0, 0, 0, 0, 0, 0};
      // VP8X stores each canvas side minus one as a 24-bit little-endian value.
      uint32_t cw = w - 1, ch = h - 1;
      b.insert(b.end(),
               {uint8_t(cw), uint8_t(cw >> 8), uint8_t(cw >> 16), uint8_t(ch), uint8_t(ch >> 8), uint8_t(ch >> 16)});
      break;
    }
    case ImageFormat::Tiff: {
      // A big-endian header with its first directory at offset 8, holding 6 entries and closed by
      // a zero next-directory offset.
      b = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 6};
      auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
        b.insert(b.end(), {uint8_t(tag >> 8), uint8_t(tag), uint8_t(type >> 8), uint8_t(type), 0, 0, 0, 1});
        // A SHORT value fills the first two bytes of the value field; a LONG fills all four.
        if (type == 3)
          b.insert(b.end(), {uint8_t(value >> 8), uint8_t(value), 0, 0});
        else
          be32(value);
      };
      // Tags 256 and 257 take the width and height.
      entry(256, 4, w);
      entry(257, 4, h);
      // 8-bit RGB in one strip, where its data would start: libtiff needs the
      // offsets and makes up the byte count itself.
      entry(258, 3, 8);
      entry(262, 3, 2);
      entry(273, 4, 8);
      entry(277, 3, 3);
      be32(0);
      break;
    }
  }
  return b;
}

namespace {

// Where the entropy data of the first scan starts.
size_t first_scan_data(const Bytes& jpeg) {
  const size_t sos = jpeg_segment_at(jpeg, 0xDA);
  // Returns 0 when there is no scan. Otherwise it returns the offset past the 0xFF 0xDA marker and
  // its header, whose length field counts itself.
  return sos ? sos + 2 + (size_t(jpeg[sos + 2]) << 8 | jpeg[sos + 3]) : 0;
}

// Where marker 0xFF `marker` stands in the first scan's data.
size_t in_scan(const Bytes& jpeg, uint8_t marker) {
  // Searches from the first scan's data and returns the first 0xFF marker pair found, or 0 when
  // there is none.
  for (size_t i = first_scan_data(jpeg); i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == marker) return i;
  return 0;
}

// Start offsets of the scans' headers (their 0xFF 0xDA).
std::vector<size_t> scan_headers(const Bytes& jpeg) {
  std::vector<size_t> out;
  // Every 0xFF 0xDA counts. Inside entropy data a 0xFF is followed by 0x00 or a restart marker, so
  // the data holds no such pair.
  for (size_t i = 2; i + 3 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) out.push_back(i);
  return out;
}

// Where the entropy data that starts at `data` ends: the next marker that is
// neither a stuffed byte nor a restart marker.
size_t data_end(const Bytes& jpeg, size_t data) {
  size_t i = data;
  while (i + 1 < jpeg.size() && !(jpeg[i] == 0xFF && jpeg[i + 1] != 0 && (jpeg[i + 1] & 0xF8) != 0xD0)) ++i;
  return i;
}

// libjpeg's first warning over the whole decode, or nothing.
std::string first_warning(const Bytes& jpeg) {
  struct Errors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
  } e{};
  jpeg_decompress_struct c{};
  c.err = jpeg_std_error(&e.pub);
  // error_exit jumps back to the setjmp below, so a fatal error ends the decode without leaving
  // the process, and any warning met first is still returned.
  e.pub.error_exit = [](j_common_ptr p) { std::longjmp(reinterpret_cast<Errors*>(p->err)->jump, 1); };
  e.pub.emit_message = [](j_common_ptr p, int level) {
    auto* e = reinterpret_cast<Errors*>(p->err);
    // Warnings come with a negative level. Only the first is formatted; later ones are ignored.
    if (level < 0 && !e->text[0]) (*p->err->format_message)(p, e->text);
  };
  // The row buffer holds 96 RGB pixels, so rows are read only for images at most 96 wide, like the
  // 96×64 photos used here.
  JSAMPLE row[96 * 3];
  if (!setjmp(e.jump)) {
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, jpeg.data(), (unsigned long)jpeg.size());
    jpeg_read_header(&c, TRUE);
    c.out_color_space = JCS_RGB;
    jpeg_start_decompress(&c);
    while (c.output_scanline < c.output_height && c.output_width <= 96) {
      JSAMPROW r = row;
      jpeg_read_scanlines(&c, &r, 1);
    }
    // finish_decompress also runs, so warnings raised only at the end of the data are caught.
    jpeg_finish_decompress(&c);
  }
  jpeg_destroy_decompress(&c);
  return e.text;
}

Bytes restarted() {
  LibjpegOptions o;
  // A restart marker after every MCU row gives RST0, RST1 and on inside the scan, which the damage
  // cases aim at.
  o.restart_rows = 1;
  return libjpeg_bytes(photo(96, 64, PixelLayout::Rgb8, 11), o);
}

Bytes progressive() {
  LibjpegOptions o;
  o.progressive = true;
  return libjpeg_bytes(photo(96, 64, PixelLayout::Rgb8, 12), o);
}

// The progressive file with four bytes that are no marker put between its first
// scan and the tables of its second.
Bytes progressive_with_bytes_between_scans() {
  const Bytes p = progressive();
  const std::vector<size_t> scans = scan_headers(p);
  // The end of the first scan's data, found from its header as in first_scan_data. The four
  // inserted bytes sit between that scan and whatever marker follows it.
  const size_t end = data_end(p, scans[0] + 2 + (size_t(p[scans[0] + 2]) << 8 | p[scans[0] + 3]));
  Bytes b = p;
  b.insert(b.begin() + ptrdiff_t(end), {0x12, 0x34, 0x56, 0x78});
  return b;
}

// Damage as public files show it: eight bytes of the entropy data changed at
// seeded places, in the first copy whose first libjpeg warning `wanted` takes.
// Should no seed give one, the case is the intact file, which decodes, so
// that every test that takes it as damage fails.
DamagedJpeg flipped(const std::string& name, const Bytes& good, bool (*wanted)(const std::string&)) {
  const size_t from = first_scan_data(good);
  // Tries seeds 1 to 3999. Each XORs eight bytes with values from 1 to 255, so each hit byte
  // really changes.
  for (uint32_t seed = 1; seed < 4000; ++seed) {
    Bytes b = good;
    for (uint32_t k = 0; k < 8; ++k) {
      const uint32_t h = mix32(seed * 8 + k);
      // Positions fall between the start of the scan data and two bytes before the end, so the
      // final end marker stays intact.
      b[from + h % (good.size() - 2 - from)] ^= uint8_t(1 + (h >> 24) % 255);
    }
    const std::string warning = first_warning(b);
    if (wanted(warning)) return {name, b, warning};
  }
  return {name + " (no such copy found)", good, "a damaged copy"};
}

bool ends_with_before(const std::string& w, const char* marker) {
  return w.starts_with("Corrupt JPEG data: ") && w.ends_with(std::string(" extraneous bytes before marker ") + marker);
}

}  // namespace

std::vector<DamagedJpeg> damaged_jpegs() {
  const Bytes good = restarted();
  std::vector<DamagedJpeg> out;
  {
    // Eight bytes of the second interval changed, where the decoder then falls
    // out of step and stops short of the interval's end.
    const size_t from = in_scan(good, 0xD0) + 2, to = in_scan(good, 0xD1);
    // Starts halfway between RST0 and RST1 and moves on one byte at a time until a copy gives the
    // wanted warning. If none does, this case is left out of the list.
    for (size_t start = (from + to) / 2; start + 16 < to; ++start) {
      Bytes b = good;
      // Skips 0xFF bytes and the byte after one, so no marker or stuffed byte is altered; eight
      // others are XORed with 0x5A.
      for (size_t i = start, n = 0; n < 8 && i < to; ++i)
        if (b[i] != 0xFF && b[i - 1] != 0xFF) b[i] ^= 0x5A, ++n;
      const std::string warning = first_warning(b);
      if (warning.starts_with("Corrupt JPEG data: ") && warning.ends_with(" extraneous bytes before marker 0xd1")) {
        out.push_back({"bytes changed inside an interval", b, warning});
        break;
      }
    }
  }
  {
    // (Up to three such bytes vanish in the decoder's bit buffer unseen; they
    // are then no data of the interval either, and lose nothing.)
    Bytes b = good;
    // Sixteen bytes of 0x12 go just before RST1.
    b.insert(b.begin() + ptrdiff_t(in_scan(good, 0xD1)), 16, 0x12);
    out.push_back({"bytes before a restart marker", b, "Corrupt JPEG data: 16 extraneous bytes before marker 0xd1"});
  }
  {
    Bytes b = good;
    // With RST1 turned into RST2, the decoder expects RST1 and finds the wrong marker.
    b[in_scan(good, 0xD1) + 1] = 0xD2;  // the interval before RST2 is taken as empty
    out.push_back({"a restart marker replaced by the next", b, "Corrupt JPEG data: found marker 0xd2 instead of RST1"});
  }
  {
    Bytes b = good;
    b[in_scan(good, 0xD1) + 1] = 0xE5;
    out.push_back({"a restart marker replaced by another marker", b,
                   "Corrupt JPEG data: found marker 0xe5 instead of RST1"});
  }
  {
    // Sixteen one bits where an interval starts: no code of the tables.
    Bytes b = good;
    // The interval after RST0 starts with 0xFF 0x00 twice, stuffed bytes that read as sixteen one
    // bits.
    const size_t at = in_scan(good, 0xD0) + 2;
    b[at] = 0xFF, b[at + 1] = 0x00, b[at + 2] = 0xFF, b[at + 3] = 0x00;
    out.push_back({"a bad Huffman code", b, "Corrupt JPEG data: bad Huffman code"});
  }
  {
    // The progressive file without the scan that refines the luma's second bit:
    // the last scan refines coefficients against bits that never came.
    const Bytes p = progressive();
    const std::vector<size_t> scans = scan_headers(p);
    const size_t k = 5;  // Y 1-63, Ah 2, Al 1 in jpeg_simple_progression's script
    // end is where scan k's data stops. Cutting out from its header to there drops the scan whole,
    // leaving the next scan's tables in place.
    const size_t end = data_end(p, scans[k] + 2 + (size_t(p[scans[k] + 2]) << 8 | p[scans[k] + 3]));
    Bytes b(p.begin(), p.begin() + ptrdiff_t(scans[k]));
    b.insert(b.end(), p.begin() + ptrdiff_t(end), p.end());
    out.push_back({"a refinement scan missing", b, "Inconsistent progression sequence for component 0 coefficient 1"});
  }
  {
    // Cut inside an interval and closed with the end marker.
    Bytes b(good.begin(), good.begin() + ptrdiff_t((in_scan(good, 0xD0) + in_scan(good, 0xD1)) / 2));
    // Cut halfway between RST0 and RST1, with the end marker added so the file still ends
    // properly.
    b.insert(b.end(), {0xFF, 0xD9});
    out.push_back({"scan data cut short", b, "Corrupt JPEG data: premature end of data segment"});
  }
  {
    // A cut at two thirds with no end marker.
    Bytes b(good.begin(), good.begin() + ptrdiff_t(good.size() * 2 / 3));
    out.push_back({"the file cut short", b, "Premature end of JPEG file"});
  }
  {
    // Past the first scan no clean file has stray bytes but before a restart
    // marker; where they stand, the scan before them was decoded out of step.
    const Bytes b = progressive_with_bytes_between_scans();
    // The expected message is whatever libjpeg reports first here, not a fixed text.
    out.push_back({"bytes between two scans", b, first_warning(b)});
  }
  {
    // A file without restart markers: the decoder, out of step, ends its one
    // interval short of the end marker.
    const Bytes baseline = libjpeg_bytes(photo(96, 64, PixelLayout::Rgb8, 13));
    // The wanted warning names extraneous bytes before 0xd9, the end marker.
    out.push_back(flipped("bytes changed in a file without restart markers", baseline,
                          [](const std::string& w) { return ends_with_before(w, "0xd9"); }));
    Bytes b = baseline;
    // Sixteen bytes go just before the end marker, which is the last two bytes.
    b.insert(b.end() - 2, 16, 0x12);
    out.push_back({"bytes before the end marker of a file without restart markers", b, first_warning(b)});
  }
  {
    const Bytes p = progressive();
    // 0xc4 is the marker for the Huffman tables that start the next scan.
    out.push_back(flipped("bytes changed in a progressive scan, before the next scan's tables", p,
                          [](const std::string& w) { return ends_with_before(w, "0xc4"); }));
    out.push_back(flipped("bytes changed in a progressive scan into a bad code", p,
                          [](const std::string& w) { return w == "Corrupt JPEG data: bad Huffman code"; }));
  }
  return out;
}

// Each case pairs an input with the clean file it should decode the same as.
std::vector<HarmlessJpeg> harmless_jpegs() {
  const Bytes good = restarted();
  const Bytes p = progressive();
  std::vector<HarmlessJpeg> out;
  out.push_back({"a clean file with restart markers", good, good});
  out.push_back({"a clean progressive file", p, p});
  out.push_back({"stray bytes before the tables of a progressive file", jpeg_with_stray_bytes(p, 0xC4, 5), p});
  // Marker and count pairs. std::to_string prints the marker in decimal, so 0xDB appears as "219"
  // in the name.
  for (auto [marker, count] : std::vector<std::pair<uint8_t, size_t>>{
           {0xDB, 1}, {0xDB, 5}, {0xE0, 16}, {0xC0, 2}, {0xC4, 3}, {0xDA, 4}})
    out.push_back({std::to_string(count) + " stray bytes before marker " + std::to_string(marker),
                   jpeg_with_stray_bytes(good, marker, count), good});
  {
    Bytes b = good;
    b.insert(b.begin() + ptrdiff_t(good.size() - 2), {0x12, 0x34, 0x56});
    out.push_back({"bytes before the end marker", b, good});
  }
  {
    Bytes b = good;
    // Extra 0xFF bytes before a marker are fill, which a decoder skips.
    b.insert(b.begin() + ptrdiff_t(in_scan(good, 0xD1)), {0xFF, 0xFF, 0xFF});
    out.push_back({"fill bytes before a restart marker", b, good});
  }
  {
    Bytes b = good;
    const size_t at = jpeg_segment_at(good, 0xDB);
    // The fill goes before the quantisation table segment, 0xDB, in the header.
    b.insert(b.begin() + ptrdiff_t(at), {0xFF, 0xFF});
    out.push_back({"fill bytes before a header segment", b, good});
  }
  {
    // A sequential scan's spectral fields zeroed: the decoder ignores them.
    Bytes b = good;
    const size_t sos = jpeg_segment_at(good, 0xDA);
    // From the scan's 0xFF, +2 is the length, +4 the component count, and two bytes per component
    // follow. With three components the spectral start and end sit at sos + 11 and sos + 12.
    const size_t fields = sos + 4 + 1 + 2 * good[sos + 4];
    b[fields] = 0, b[fields + 1] = 0;
    out.push_back({"sequential scan fields zeroed", b, good});
  }
  return out;
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "quarvel-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX of tmpl in place, so path_ takes the name of the directory it
  // made.
  char* p = ::mkdtemp(tmpl.data());
  EXPECT_NE(p, nullptr);
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload removes the tree and ignores failures, so the destructor does not
  // throw.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(std::string_view name, std::span<const uint8_t> bytes) const {
  std::string p = file(name);
  write_file(p, bytes);
  return p;
}

void write_file(const std::string& path, std::span<const uint8_t> bytes) {
  // trunc replaces an existing file. A failed open or write shows as !good() and is reported with
  // the path.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  EXPECT_TRUE(out.good()) << path;
}

}  // namespace quarvel_test
