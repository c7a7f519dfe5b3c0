/*
 * Assembles TIFF-structured EXIF blocks for tests and wraps them in JPEG, PNG and WebP containers.
 * A Block holds a list of IFDs, each a list of Fields whose bytes put has already encoded in the
 * block's byte order; the typed adders all end in raw, while pointer records a target IFD index
 * instead of bytes. build lays out the header and every IFD in index order and turns pointer
 * fields and next-IFD links into offsets only then, so IFDs and links may be added in any order
 * before it is called.
 */
#pragma once
// Builds TIFF-structured EXIF blocks in either byte order for tests, and wraps
// them in the containers the reader looks into.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace exif_test {

using Bytes = std::vector<uint8_t>;

struct Field {
  uint16_t tag = 0;
  uint16_t type = 0;
  // Stored as given and never checked against value.size(), so raw can write entries whose count
  // disagrees with their bytes.
  uint32_t count = 0;
  Bytes value;       // already in the block's byte order
  int pointer = -1;  // index of the IFD this LONG points at
};

class Block {
 public:
  explicit Block(bool big_endian) : be_(big_endian) { ifds_.emplace_back(); }
  // Adds a further IFD and returns its index (IFD0 is index 0).
  int add_ifd() {
    ifds_.emplace_back();
    return int(ifds_.size()) - 1;
  }
  // Records which IFD's offset goes in from's next-IFD field; an IFD with no entry here ends its
  // chain with 0.
  void set_next(int from, int to) { next_[from] = to; }

  Block& ascii(int ifd, uint16_t tag, std::string_view s) {
    Bytes v(s.begin(), s.end());
    // The NUL terminator counts toward the ASCII count, so "Canon" gives count 6 and is too long
    // to sit inline.
    v.push_back(0);
    const uint32_t n = uint32_t(v.size());
    return raw(ifd, tag, 2, n, std::move(v));
  }
  Block& shorts(int ifd, uint16_t tag, std::initializer_list<uint16_t> xs) {
    Bytes v;
    for (uint16_t x : xs) put(v, x, 2);
    return raw(ifd, tag, 3, uint32_t(xs.size()), std::move(v));
  }
  Block& longs(int ifd, uint16_t tag, std::initializer_list<uint32_t> xs) {
    Bytes v;
    for (uint32_t x : xs) put(v, x, 4);
    return raw(ifd, tag, 4, uint32_t(xs.size()), std::move(v));
  }
  Block& rationals(int ifd, uint16_t tag, std::initializer_list<std::pair<uint32_t, uint32_t>> xs) {
    Bytes v;
    for (auto [n, d] : xs) {
      put(v, n, 4);
      put(v, d, 4);
    }
    return raw(ifd, tag, 5, uint32_t(xs.size()), std::move(v));
  }
  Block& undefined(int ifd, uint16_t tag, Bytes v) {
    const uint32_t n = uint32_t(v.size());
    return raw(ifd, tag, 7, n, std::move(v));
  }
  Block& pointer(int ifd, uint16_t tag, int target) {
    Field f{tag, 4, 1, Bytes(4, 0), target};
    ifds_[ifd].push_back(std::move(f));
    return *this;
  }
  Block& raw(int ifd, uint16_t tag, uint16_t type, uint32_t count, Bytes v) {
    ifds_[ifd].push_back(Field{tag, type, count, std::move(v), -1});
    return *this;
  }

  Bytes build() const {
    // Layout: header, then each IFD followed by its out-of-line values.
    std::vector<uint32_t> at(ifds_.size());
    // A first pass fixes every IFD's offset so that the second pass can write pointers and next
    // links to IFDs that come later; the first IFD follows the 8-byte header.
    uint32_t pos = 8;
    for (size_t i = 0; i < ifds_.size(); ++i) {
      at[i] = pos;
      // Each IFD takes 2 bytes of count, 12 per entry and 4 of next offset, then its long values
      // padded to even length: an IFD0 with 2 entries and a 6-byte string spans 8..37 and the
      // string 38..43.
      pos += 2 + 12 * uint32_t(ifds_[i].size()) + 4;
      for (auto& f : ifds_[i])
        if (f.value.size() > 4) pos += uint32_t(f.value.size() + (f.value.size() & 1));
    }
    Bytes out;
    if (be_)
      out = {'M', 'M', 0, 42};
    else
      out = {'I', 'I', 42, 0};
    put(out, 8, 4);
    for (size_t i = 0; i < ifds_.size(); ++i) {
      put(out, uint32_t(ifds_[i].size()), 2);
      // Out-of-line values start right after this IFD's next-offset field; tail gathers them in
      // entry order, and each entry's offset is data plus the tail length so far.
      uint32_t data = at[i] + 2 + 12 * uint32_t(ifds_[i].size()) + 4;
      Bytes tail;
      for (auto& f : ifds_[i]) {
        put(out, f.tag, 2);
        put(out, f.type, 2);
        put(out, f.count, 4);
        if (f.pointer >= 0) {
          put(out, at[f.pointer], 4);
        } else if (f.value.size() <= 4) {
          Bytes v = f.value;
          v.resize(4, 0);
          out.insert(out.end(), v.begin(), v.end());
        } else {
          put(out, data + uint32_t(tail.size()), 4);
          tail.insert(tail.end(), f.value.begin(), f.value.end());
          if (f.value.size() & 1) tail.push_back(0);
        }
      }
      auto n = next_.find(int(i));
      put(out, n == next_.end() ? 0 : at[n->second], 4);
      out.insert(out.end(), tail.begin(), tail.end());
    }
    return out;
  }

  // Writes the low width bytes of x in the block's byte order: 0x1234 with width 2 gives 12 34
  // big-endian and 34 12 little-endian.
  void put(Bytes& v, uint32_t x, int width) const {
    for (int k = 0; k < width; ++k) {
      const int shift = be_ ? 8 * (width - 1 - k) : 8 * k;
      v.push_back(uint8_t(x >> shift));
    }
  }

 private:
  bool be_;
  std::vector<std::vector<Field>> ifds_;
  std::map<int, int> next_;
};

inline void put_be(Bytes& v, uint32_t x, int width) {
  for (int k = width - 1; k >= 0; --k) v.push_back(uint8_t(x >> (8 * k)));
}

// A JPEG that holds only markers: SOI, APP0, APP1 with the block, SOS, EOI.
inline Bytes in_jpeg(const Bytes& block) {
  Bytes j = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
  j.insert(j.end(), {0xFF, 0xE1});
  // The APP1 length counts its own two bytes and the six-byte Exif header as well as the block,
  // hence the 8.
  put_be(j, uint32_t(block.size() + 8), 2);
  j.insert(j.end(), {'E', 'x', 'i', 'f', 0, 0});
  j.insert(j.end(), block.begin(), block.end());
  j.insert(j.end(), {0xFF, 0xDA, 0, 2, 0xFF, 0xD9});
  return j;
}
inline Bytes in_png(const Bytes& block) {
  Bytes p = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto chunk = [&](std::string_view type, const Bytes& data) {
    put_be(p, uint32_t(data.size()), 4);
    p.insert(p.end(), type.begin(), type.end());
    p.insert(p.end(), data.begin(), data.end());
    put_be(p, 0, 4);  // the reader does not check CRCs
  };
  chunk("IHDR", Bytes(13, 1));
  chunk("eXIf", block);
  chunk("IEND", {});
  return p;
}
inline Bytes in_webp(const Bytes& block) {
  Bytes w = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
  auto chunk = [&](std::string_view type, const Bytes& data) {
    w.insert(w.end(), type.begin(), type.end());
    for (int k = 0; k < 4; ++k) w.push_back(uint8_t(data.size() >> (8 * k)));
    w.insert(w.end(), data.begin(), data.end());
    if (data.size() & 1) w.push_back(0);
  };
  chunk("VP8X", Bytes(10, 0));
  chunk("EXIF", block);
  // The RIFF size counts everything after its own field, so it is patched last as the total length
  // minus the 4-byte tag and the 4-byte size.
  const uint32_t riff = uint32_t(w.size() - 8);
  for (int k = 0; k < 4; ++k) w[4 + k] = uint8_t(riff >> (8 * k));
  return w;
}

}  // namespace exif_test
