#pragma once
// The stages of the lossless PNG optimiser, one file each: the chunk walk and the
// colour-dependent chunks (png_chunks.cpp), inflating and unfiltering the rows
// and expanding them to RGBA (png_inflate.cpp), the analysis of the decoded
// pixels (png_analysis.cpp) and the packed rows of each candidate encoding
// (png_candidates.cpp). png_optimizer.cpp builds the candidates and searches.
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codec/png_writer.hpp"
#include "quarvel/base/bytes.hpp"

namespace quarvel_core::lossless_png {

using png::ColorType;
using png::LargeBuffer;
using Type = std::array<char, 4>;

inline constexpr char kNotPng[] = "Invalid header detected; Not a PNG file";
inline constexpr char kTruncated[] = "Missing data in the file; the file is truncated";
inline constexpr char kInvalid[] = "Invalid data found; unable to read PNG file";
inline constexpr char kApng[] = "APNG files are not (yet) supported";
inline constexpr char kC2pa[] = "The image contains C2PA manifest that would be invalidated by any file changes";
inline constexpr char kTooLong[] = "deflated data too long";

using quarvel::bytes::be16;
using quarvel::bytes::be32;
inline void put16(std::vector<uint8_t>& v, uint16_t x) { v.insert(v.end(), {uint8_t(x >> 8), uint8_t(x)}); }

inline bool is(const Type& t, const char (&name)[5]) { return std::memcmp(t.data(), name, 4) == 0; }
inline std::string text(const Type& t) { return std::string(t.data(), 4); }

// ---- chunk walk (png_chunks.cpp) ------------------------------------------------

enum class Place : uint8_t { BeforePlte, BeforeIdat, AfterIdat };

struct Ancillary {
  Type type;
  std::span<const uint8_t> data;
  Place place;
};

struct Parsed {
  png::PngHeader hdr;
  std::span<const uint8_t> plte;
  std::optional<std::span<const uint8_t>> trns, bkgd, sbit, hist;
  std::vector<std::span<const uint8_t>> idat;
  size_t idat_size = 0;
  std::vector<Ancillary> others;
  bool c2pa = false;
  bool colour_profile = false;  // iCCP or cICP: the grey/colour family must stay
  bool repaired = false;        // a known chunk that breaks the format's rules was left out
};

Result<Parsed> parse(std::span<const uint8_t> f);

// The image data as one zlib stream: the only IDAT chunk's bytes, or every IDAT
// chunk's joined into `joined`.
std::span<const uint8_t> image_stream(const Parsed& p, LargeBuffer& joined);

// The background colour as RGB on the decoded scale (8 or 16 bits), or nullopt
// when a sample lies beyond the bit depth (the chunk is then kept with the
// source's own colour type). parse keeps only colour chunks of the image's
// length, a palette index inside the palette, significant bits within the depth.
std::optional<std::array<uint16_t, 3>> background(const Parsed& p);
// Significant bits as red, green, blue, alpha.
std::array<uint8_t, 4> significant_bits(const Parsed& p);

// ---- inflate and expand (png_inflate.cpp) ---------------------------------------

// The rows of the image data, unfiltered (every pass of an interlaced image).
Result<LargeBuffer> decode_rows(const Parsed& p);

// What a decoder shows: RGBA with 8- or 16-bit samples (native order).
struct Canon {
  uint32_t w = 0, h = 0;
  bool wide = false;
  LargeBuffer px;
  size_t pixels() const { return size_t(w) * h; }
  uint8_t* p8() { return px.data(); }
  uint16_t* p16() { return reinterpret_cast<uint16_t*>(px.data()); }
};

// Expands the source's rows. Returns nullopt when a palette index lies outside
// the palette: decoders disagree on such files, so they are only recompressed.
std::optional<Canon> expand(const Parsed& p, const LargeBuffer& raw);

// ---- analysis (png_analysis.cpp) ------------------------------------------------

struct Stats {
  bool opaque = true;
  bool grey = true;
  unsigned grey_bits = 8;  // fewest bits per grey sample that hold every value (8-bit images)
  bool key_ok = false;     // the transparency is one colour key
  std::array<uint16_t, 3> key{};
  bool palette_ok = false;        // at most 256 colours (8-bit images)
  std::vector<uint32_t> colours;  // RGBA8 packed as bytes in memory order, first appearance first
};

bool reducible_to_8(Canon& c);
Canon narrow(Canon& c);

// A small open-addressing set of up to 257 colours.
class ColourTable {
 public:
  ColourTable() { slots_.fill(kEmpty); }
  // The colour's index, inserting it; -1 once a 257th colour appears.
  int find_or_add(uint32_t c) {
    uint32_t i = hash(c);
    for (;;) {
      if (slots_[i] == kEmpty) {
        if (order_.size() == 256) return -1;
        slots_[i] = uint32_t(order_.size());
        keys_[i] = c;
        order_.push_back(c);
        return int(order_.size() - 1);
      }
      if (keys_[i] == c) return int(slots_[i]);
      i = (i + 1) & (kSize - 1);
    }
  }
  int find(uint32_t c) const {
    uint32_t i = hash(c);
    for (;;) {
      if (slots_[i] == kEmpty) return -1;
      if (keys_[i] == c) return int(slots_[i]);
      i = (i + 1) & (kSize - 1);
    }
  }
  const std::vector<uint32_t>& order() const { return order_; }

 private:
  static constexpr uint32_t kSize = 1024, kEmpty = 0xFFFFFFFFu;
  static uint32_t hash(uint32_t c) { return (c * 2654435761u) >> 22; }
  std::array<uint32_t, kSize> slots_{}, keys_{};
  std::vector<uint32_t> order_;
};

// 8-bit (uint8_t) or 16-bit (uint16_t) RGBA samples.
template <class T>
Stats analyse(const T* px, size_t n, bool count_colours);

// ---- candidate encodings (png_candidates.cpp) -----------------------------------

struct Rep {
  png::PngHeader hdr;
  std::vector<uint8_t> palette, trns;
  std::optional<Bytes> bkgd, sbit, hist;
  LargeBuffer raw;           // packed rows
  bool source_rows = false;  // `raw` is empty: use the source's own rows
};

// Bytes an encoding adds outside the image data (PLTE and tRNS with their headers).
size_t overhead(const Rep& r);
inline unsigned bits_for(size_t entries) { return entries <= 2 ? 1 : entries <= 4 ? 2 : entries <= 16 ? 4 : 8; }
// Converts the significant-bits chunk to a colour type.
Bytes convert_sbit(const std::array<uint8_t, 4>& v, ColorType c, unsigned depth);
// Rows of a grey, grey+alpha, RGB or RGBA encoding of the decoded image.
LargeBuffer pack_direct(Canon& c, ColorType ct, unsigned depth);
LargeBuffer pack_indexed(Canon& c, const ColourTable& t, const std::vector<uint8_t>& remap, unsigned depth);

}  // namespace quarvel_core::lossless_png
