// Our uncompressed TIFF writer: header, the pixel rows as strips, then the
// directory; the header's directory offset is filled in by seeking back, so the
// sink needs only absolute seeks.
#include <bit>
#include <algorithm>
#include <cstring>
#include <vector>

#include "codec/formats.hpp"

namespace quarvel_core::codec {

namespace {

constexpr bool kBig = std::endian::native == std::endian::big;

struct Entry {
  uint16_t tag, type;
  uint32_t count, value;  // value: inline data or an offset
};

class Out {
 public:
  explicit Out(Sink& s) : sink_(s) {}
  void u16(uint16_t v) { put(&v, 2); }
  void u32(uint32_t v) { put(&v, 4); }
  void bytes(std::span<const uint8_t> b) {
    sink_.write(b);
    pos_ += b.size();
  }
  void pad_even() {
    if (pos_ & 1) {
      uint8_t z = 0;
      put(&z, 1);
    }
  }
  uint64_t pos() const { return pos_; }

 private:
  void put(const void* p, size_t n) { bytes({static_cast<const uint8_t*>(p), n}); }
  Sink& sink_;
  uint64_t pos_ = 0;
};

// Two SHORTs fit inline, left-justified in the value field.
uint32_t inline_shorts(uint16_t a, uint16_t b) {
  uint32_t v;
  uint16_t s[2] = {a, b};
  std::memcpy(&v, s, 4);
  return v;
}

}  // namespace

Status tiff_encode(const Image& img, Sink& sink, const std::optional<Bytes>& icc) {
  uint32_t w = img.width(), h = img.height();
  if (w == 0 || h == 0) return quarvel::fail("TIFF encoder: empty image");
  unsigned spp = img.channels();
  unsigned bps = bytes_per_sample(img.layout()) * 8;
  bool alpha = has_alpha(img.layout());
  bool rgb = spp >= 3;
  size_t row = img.row_bytes();
  uint32_t rps = uint32_t(std::clamp<size_t>((256u << 10) / row, 1, h));
  uint32_t strips = (h + rps - 1) / rps;
  uint64_t data_bytes = img.size_bytes();
  size_t icc_size = icc ? icc->size() : 0;
  // Classic TIFF addresses 32 bits; leave room for the directory after the pixels.
  if (8 + data_bytes + icc_size + uint64_t(strips) * 8 + 4096 > 0xFFFFFFFFull)
    return quarvel::fail("TIFF encoder: the image is too large for a TIFF file");

  const uint64_t base = sink.position();
  sink.reserve(base + 8 + data_bytes + icc_size + uint64_t(strips) * 8 + 1024);
  Out out(sink);
  uint8_t order[2] = {uint8_t(kBig ? 'M' : 'I'), uint8_t(kBig ? 'M' : 'I')};
  out.bytes(order);
  out.u16(42);
  out.u32(0);  // directory offset, filled in below
  const uint32_t data_at = 8;
  out.bytes(img.bytes());
  out.pad_even();

  // Arrays that do not fit an entry's value field.
  uint32_t offsets_at = 0, counts_at = 0, bits_at = 0, format_at = 0, res_at = 0, icc_at = 0;
  if (strips > 1) {
    offsets_at = uint32_t(out.pos());
    for (uint32_t s = 0; s < strips; ++s) out.u32(uint32_t(data_at + uint64_t(s) * rps * row));
    counts_at = uint32_t(out.pos());
    for (uint32_t s = 0; s < strips; ++s) out.u32(uint32_t(std::min<uint64_t>(rps, h - uint64_t(s) * rps) * row));
  }
  uint16_t sample_format = is_float(img.layout()) ? 3 : 1;
  if (spp > 2) {
    bits_at = uint32_t(out.pos());
    for (unsigned i = 0; i < spp; ++i) out.u16(uint16_t(bps));
    format_at = uint32_t(out.pos());
    for (unsigned i = 0; i < spp; ++i) out.u16(sample_format);
  }
  res_at = uint32_t(out.pos());
  for (int i = 0; i < 2; ++i) {
    out.u32(72);
    out.u32(1);
  }
  if (icc) {
    icc_at = uint32_t(out.pos());
    out.bytes(*icc);
    out.pad_even();
  }

  std::vector<Entry> e;
  e.push_back({256, 4, 1, w});
  e.push_back({257, 4, 1, h});
  e.push_back({258, 3, spp, spp > 2 ? bits_at : inline_shorts(uint16_t(bps), uint16_t(spp == 2 ? bps : 0))});
  e.push_back({259, 3, 1, inline_shorts(1, 0)});
  e.push_back({262, 3, 1, inline_shorts(rgb ? 2 : 1, 0)});
  e.push_back({273, 4, strips, strips > 1 ? offsets_at : data_at});
  e.push_back({277, 3, 1, inline_shorts(uint16_t(spp), 0)});
  e.push_back({278, 4, 1, rps});
  e.push_back({279, 4, strips, strips > 1 ? counts_at : uint32_t(data_bytes)});
  e.push_back({282, 5, 1, res_at});
  e.push_back({283, 5, 1, res_at + 8});
  e.push_back({284, 3, 1, inline_shorts(1, 0)});
  e.push_back({296, 3, 1, inline_shorts(2, 0)});
  if (alpha) e.push_back({338, 3, 1, inline_shorts(2, 0)});  // unassociated alpha
  e.push_back({339, 3, spp, spp > 2 ? format_at : inline_shorts(sample_format, spp == 2 ? sample_format : 0)});
  if (icc) e.push_back({34675, 7, uint32_t(icc_size), icc_at});
  // A value of at most four bytes sits in the entry itself.
  if (icc && icc_size <= 4) {
    uint32_t v = 0;
    std::memcpy(&v, icc->data(), icc_size);
    e.back().value = v;
  }

  uint32_t ifd_at = uint32_t(out.pos());
  out.u16(uint16_t(e.size()));
  for (const Entry& x : e) {
    out.u16(x.tag);
    out.u16(x.type);
    out.u32(x.count);
    out.u32(x.value);
  }
  out.u32(0);
  uint64_t end = out.pos();
  sink.seek(base + 4);
  uint32_t v = ifd_at;
  sink.write({reinterpret_cast<const uint8_t*>(&v), 4});
  sink.seek(base + end);
  return {};
}

}  // namespace quarvel_core::codec
