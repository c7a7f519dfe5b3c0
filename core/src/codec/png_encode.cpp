// The engine's own PNG writer (shared with the lossless optimiser) and the PNG
// encoder at the engine's fixed settings on it.
#include "codec/png_writer.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <new>

#include "codec/formats.hpp"
#include "quarvel/core/ops.hpp"

#if defined(__SSE2__) && defined(__x86_64__)
// Turns on the 16-byte kernels below for x86-64 builds with SSE2; other targets run only the
// scalar loops.
#define QV_SSE2 1
#include <emmintrin.h>
#endif

namespace quarvel_core::png {

namespace {

// PNG stores width and height as 4-byte fields capped at 2^31-1, and check_header rejects anything
// above this or zero.
constexpr uint32_t kMaxDimension = 0x7FFFFFFFu;
// Chunk length fields have the same cap, so IDAT is split at this size and passed-through chunks
// longer than it are refused.
constexpr size_t kMaxChunkBody = 0x7FFFFFFFu;

// Writes v most significant byte first, the order PNG uses for every length, dimension and CRC
// field; 13 becomes 00 00 00 0D.
void put_u32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Lets unique_ptr hand compressors back to libdeflate when a cache slot is reset or the thread's
// cache is destroyed.
struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

// Deflate's tables come from the engine's allocator, so that a batch thread
// that keeps its large buffers counts and keeps the strong levels' tables too.
[[maybe_unused]] const bool kDeflateAllocator =
    (libdeflate_set_memory_allocator(detail::library_alloc, detail::library_free), true);

// Levels from here up to 12 count as strong; compressor_for and release_strong_compressor treat
// them as one group.
constexpr int kStrong = 10;

// Slot i holds the compressor for deflate level i, levels 0 to 12; being thread_local, no two
// threads ever share a compressor, so no locking is needed.
std::array<Compressor, 13>& compressors() {
  thread_local std::array<Compressor, 13> cache;
  return cache;
}

// One compressor per level and thread, kept: the strong levels allocate and
// clear large tables, which costs more than compressing a small image. Those
// tables are 9 MB a level, so a thread keeps one strong level only.
Result<libdeflate_compressor*> compressor_for(int level) {
  // Out-of-range levels are refused before they can index the 13-slot array.
  if (level < 0 || level > 12) return quarvel::fail("Invalid deflate level");
  std::array<Compressor, 13>& cache = compressors();
  Compressor& c = cache[size_t(level)];
  if (!c) {
    // Creating a strong level first frees every strong slot, so a thread holds at most one strong
    // compressor; asking for 10, then 12, then 10 again allocates three times.
    if (level >= kStrong)
      for (size_t l = kStrong; l < cache.size(); ++l) cache[l].reset();
    c.reset(libdeflate_alloc_compressor(level));
  }
  // A null from libdeflate_alloc_compressor is reported as a memory failure; the slot stays empty
  // and allocation is retried on the next call.
  if (!c) return quarvel::fail("Memory limit exceeded");
  return c.get();
}

// A growable byte buffer as a sink, for the *_bytes entry points.
class VectorSink final : public Sink {
 public:
  // Only reserves capacity; the buffer's size stays zero until write extends it.
  explicit VectorSink(size_t expected) { buf_.reserve(expected); }
  void write(std::span<const uint8_t> b) override {
    // The buffer grows only when a write reaches past its current end, so after seeking back,
    // earlier bytes are overwritten in place.
    if (pos_ + b.size() > buf_.size()) buf_.resize(pos_ + b.size());
    std::memcpy(buf_.data() + pos_, b.data(), b.size());
    pos_ += b.size();
  }
  // Seeking never resizes; a later write beyond the end grows the buffer to cover the gap.
  void seek(uint64_t p) override { pos_ = p; }
  uint64_t position() const override { return pos_; }
  // Moves the buffer out; its size is the furthest end any write reached.
  Bytes take() { return std::move(buf_); }

 private:
  Bytes buf_;
  uint64_t pos_ = 0;
};

// ---- filter kernels -------------------------------------------------------
// Each writes n filtered bytes of row `cur` (previous row `prev`, all zero for the
// first row) to `out`. The loops carry no dependency between bytes, so the
// compiler vectorises them.

inline uint8_t paeth_predict(int a, int b, int c) {
  // Computes the distances from p = a + b - c to a, b and c without forming p. Example: a=10,
  // b=20, c=15 give 5, 5 and 0, so c=15 is predicted.
  int pa = std::abs(b - c);
  int pb = std::abs(a - c);
  int pc = std::abs(a + b - 2 * c);
  int ab = pa <= pb ? a : b;
  int pab = pa <= pb ? pa : pb;
  return uint8_t(pab <= pc ? ab : c);
}

#if defined(QV_SSE2)
// 16 bytes at a time. Every load reads unfiltered input only, so any pixel
// distance works with unaligned loads.
inline __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Paeth on 8 lanes of 16 bits: a left, b up, c upper left.
inline __m128i paeth16(__m128i a, __m128i b, __m128i c) {
  // Lanes hold bytes widened to 16 bits, so differences of up to 510 fit without wrapping; each
  // absolute value is max(x, -x).
  __m128i zero = _mm_setzero_si128();
  __m128i p = _mm_sub_epi16(b, c), q = _mm_sub_epi16(a, c);
  __m128i pa = _mm_max_epi16(p, _mm_sub_epi16(zero, p));
  __m128i pb = _mm_max_epi16(q, _mm_sub_epi16(zero, q));
  __m128i pq = _mm_add_epi16(p, q);
  __m128i pc = _mm_max_epi16(pq, _mm_sub_epi16(zero, pq));
  // least is the smallest of the three distances; the masks below compare each distance against
  // it.
  __m128i least = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
  // Ties prefer a, then b, then c.
  __m128i r = c;
  __m128i mb = _mm_cmpeq_epi16(pb, least);
  r = _mm_or_si128(_mm_and_si128(mb, b), _mm_andnot_si128(mb, r));
  __m128i ma = _mm_cmpeq_epi16(pa, least);
  return _mm_or_si128(_mm_and_si128(ma, a), _mm_andnot_si128(ma, r));
}
#endif

void filter_sub(const uint8_t* cur, size_t n, unsigned d, uint8_t* out) {
  // The first d bytes have no left neighbour inside the row and are stored unchanged; k clamps d
  // for rows shorter than one pixel step.
  size_t k = std::min<size_t>(d, n);
  std::memcpy(out, cur, k);
  size_t i = k;
#if defined(QV_SSE2)
  // i starts at d or later, so cur + i - d stays inside the row; byte subtraction wraps modulo 256
  // as PNG defines.
  for (; i + 16 <= n; i += 16) store(out + i, _mm_sub_epi8(load(cur + i), load(cur + i - d)));
#endif
  for (; i < n; ++i) out[i] = uint8_t(cur[i] - cur[i - d]);
}
void filter_up(const uint8_t* cur, const uint8_t* prev, size_t n, uint8_t* out) {
  size_t i = 0;
#if defined(QV_SSE2)
  for (; i + 16 <= n; i += 16) store(out + i, _mm_sub_epi8(load(cur + i), load(prev + i)));
#endif
  for (; i < n; ++i) out[i] = uint8_t(cur[i] - prev[i]);
}
void filter_avg(const uint8_t* cur, const uint8_t* prev, size_t n, unsigned d, uint8_t* out) {
  size_t k = std::min<size_t>(d, n);
  // For the first d bytes the left neighbour counts as zero, so the predictor is half the byte
  // above.
  for (size_t i = 0; i < k; ++i) out[i] = uint8_t(cur[i] - (prev[i] >> 1));
  size_t i = k;
#if defined(QV_SSE2)
  const __m128i one = _mm_set1_epi8(1);
  for (; i + 16 <= n; i += 16) {
    __m128i a = load(cur + i - d), b = load(prev + i);
    // avg_epu8 rounds up; take the low bit of a^b back off to floor.
    __m128i avg = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
    // Example: a=3, b=4: avg_epu8 gives 4, (a^b)&1 is 1, leaving 3, which is (3+4)>>1.
    store(out + i, _mm_sub_epi8(load(cur + i), avg));
  }
#endif
  // The sum is taken in unsigned int, so 200+100 halves to 150 instead of wrapping at 256.
  for (; i < n; ++i) out[i] = uint8_t(cur[i] - ((unsigned(cur[i - d]) + prev[i]) >> 1));
}
void filter_paeth(const uint8_t* cur, const uint8_t* prev, size_t n, unsigned d, uint8_t* out) {
  size_t k = std::min<size_t>(d, n);
  // Left and upper-left are zero: the predictor is the byte above.
  for (size_t i = 0; i < k; ++i) out[i] = uint8_t(cur[i] - prev[i]);
  size_t i = k;
#if defined(QV_SSE2)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    __m128i a = load(cur + i - d), b = load(prev + i), c = load(prev + i - d);
    // The 16 bytes are widened into low and high halves of 16-bit lanes, since Paeth distances do
    // not fit in a byte.
    __m128i lo = paeth16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
    __m128i hi = paeth16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
    // Each prediction is one of a, b or c, so packus narrows it back to a byte without saturating.
    store(out + i, _mm_sub_epi8(load(cur + i), _mm_packus_epi16(lo, hi)));
  }
#endif
  for (; i < n; ++i) out[i] = uint8_t(cur[i] - paeth_predict(cur[i - d], prev[i], prev[i - d]));
}

// Type 0 copies the row, 1 to 3 select Sub, Up and Average, and 4 or any larger value selects
// Paeth.
void filter_one(unsigned type, const uint8_t* cur, const uint8_t* prev, size_t n, unsigned d, uint8_t* out) {
  switch (type) {
    case 0:
      std::memcpy(out, cur, n);
      break;
    case 1:
      filter_sub(cur, n, d, out);
      break;
    case 2:
      filter_up(cur, prev, n, out);
      break;
    case 3:
      filter_avg(cur, prev, n, d, out);
      break;
    default:
      filter_paeth(cur, prev, n, d, out);
      break;
  }
}

// Scores a filtered row by the sum of its bytes read as signed values, so residues near 0 and near
// 255 both count as small; 250 costs 6.
uint64_t cost_min_sum(const uint8_t* p, size_t n) {
  uint64_t total = 0;
#if defined(QV_SSE2)
  // |v as signed| = min(v, -v) on unsigned bytes; sad sums 8 of them at once.
  const __m128i zero = _mm_setzero_si128();
  __m128i acc = zero;
  size_t v = 0;
  for (; v + 16 <= n; v += 16) {
    __m128i x = load(p + v);
    // Takes min(x, 256-x) per byte, then sad against zero adds each group of 8 into one 64-bit
    // lane.
    acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_min_epu8(x, _mm_sub_epi8(zero, x)), zero));
  }
  // Adds the two 64-bit lanes; the scalar loop then handles the bytes left after the last full
  // block of 16.
  total = uint64_t(_mm_cvtsi128_si64(acc)) + uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
  p += v;
  n -= v;
#endif
  // Blocks of 4096 keep the 32-bit partial sums from overflowing while letting
  // the inner loop vectorise.
  for (size_t i = 0; i < n; i += 4096) {
    size_t e = std::min(n, i + 4096);
    uint32_t s = 0;
    for (size_t j = i; j < e; ++j) {
      unsigned v = p[j];
      s += v < 128 ? v : 256 - v;
    }
    total += s;
  }
  return total;
}

// Lower is better: the result is minus the sum of c·log2 c over byte counts, which orders rows the
// same way as their total entropy in bits.
double cost_entropy(const uint8_t* p, size_t n) {
  // Four interleaved histograms avoid stalls on repeated bytes.
  uint32_t h4[4][256] = {};
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    ++h4[0][p[i]];
    ++h4[1][p[i + 1]];
    ++h4[2][p[i + 2]];
    ++h4[3][p[i + 3]];
  }
  for (; i < n; ++i) ++h4[0][p[i]];
  uint32_t hist[256];
  for (int k = 0; k < 256; ++k) hist[k] = h4[0][k] + h4[1][k] + h4[2][k] + h4[3][k];
  // n*H = n*log2(n) - sum c*log2(c); the first term is the same for every candidate.
  double s = 0;
  for (uint32_t c : hist)
    if (c > 1) s += double(c) * std::log2(double(c));
  return -s;
}

// Counts distinct ordered pairs of adjacent bytes, fewer pairs scoring better; bits is a 65536-bit
// set, one bit per pair, cleared on each call.
uint64_t cost_bigrams(const uint8_t* p, size_t n, uint64_t* bits /* 1024 words */) {
  std::memset(bits, 0, 1024 * sizeof(uint64_t));
  uint64_t distinct = 0;
  for (size_t i = 1; i < n; ++i) {
    // The pair 0x12, 0x34 gives k = 0x1234, which lands in word 0x48 at bit 52.
    unsigned k = (unsigned(p[i - 1]) << 8) | p[i];
    uint64_t m = uint64_t(1) << (k & 63);
    uint64_t& w = bits[k >> 6];
    distinct += (w & m) == 0;
    w |= m;
  }
  return distinct;
}

// Rows come from a callback so that 16-bit images can be turned big-endian one
// row at a time instead of copying the whole image first.
template <class RowAt>
LargeBuffer filter_with(RowAt&& row_at, size_t row_bytes, uint32_t rows, unsigned d, FilterStrategy strategy) {
  // Each output row is one filter-type byte followed by the filtered row bytes, the layout of
  // PNG's uncompressed image stream.
  const size_t out_stride = row_bytes + 1;
  LargeBuffer out(out_stride * rows);
  // The first row is filtered against this all-zero row.
  std::vector<uint8_t> zero(row_bytes, 0);
  // Strategies up to Paeth fix one filter for every row, and their numeric value is written as the
  // filter-type byte; later strategies try all five filters per row.
  const bool fixed = strategy <= FilterStrategy::Paeth;
  // Five candidate rows side by side, one per filter type, allocated only for adaptive strategies.
  std::vector<uint8_t> scratch(fixed ? 0 : 5 * row_bytes);
  std::vector<uint64_t> bits(strategy == FilterStrategy::Bigrams ? 1024 : 0);

  const uint8_t* prev = zero.data();
  for (uint32_t y = 0; y < rows; ++y) {
    const uint8_t* cur = row_at(y);
    uint8_t* dst = out.data() + out_stride * y;
    if (fixed) {
      unsigned t = unsigned(strategy);
      dst[0] = uint8_t(t);
      filter_one(t, cur, prev, row_bytes, d, dst + 1);
    } else {
      unsigned best = 0;
      double best_cost = 0;
      // Every candidate is scored with the strategy's cost and the lowest wins; strict < keeps the
      // lower type on ties, so an equal cost favours None over Sub and so on.
      for (unsigned t = 0; t < 5; ++t) {
        uint8_t* cand = scratch.data() + t * row_bytes;
        filter_one(t, cur, prev, row_bytes, d, cand);
        double c;
        switch (strategy) {
          case FilterStrategy::MinSum:
            c = double(cost_min_sum(cand, row_bytes));
            break;
          case FilterStrategy::Entropy:
            c = cost_entropy(cand, row_bytes);
            break;
          default:
            c = double(cost_bigrams(cand, row_bytes, bits.data()));
            break;
        }
        if (t == 0 || c < best_cost) {
          best = t;
          best_cost = c;
        }
      }
      dst[0] = uint8_t(best);
      std::memcpy(dst + 1, scratch.data() + best * row_bytes, row_bytes);
    }
    // prev keeps the pointer row_at returned, so row_at must keep that row's bytes intact until
    // the next row has been filtered.
    prev = cur;
  }
  return out;
}

Status check_header(const PngHeader& h, const PngExtras& x) {
  if (h.width == 0 || h.height == 0 || h.width > kMaxDimension || h.height > kMaxDimension)
    return quarvel::fail("Invalid PNG dimensions");
  if (!valid_depth(h.color, h.bit_depth)) return quarvel::fail("Invalid PNG bit depth for the colour type");
  if (h.interlace > 1) return quarvel::fail("Invalid PNG interlace method");
  // A palette holds whole RGB triples, at most 256 of them.
  if (!x.palette.empty() && (x.palette.size() % 3 != 0 || x.palette.size() > 768))
    return quarvel::fail("Invalid PNG palette");
  if (h.color == ColorType::Palette) {
    if (x.palette.empty()) return quarvel::fail("Invalid PNG palette");
    // Palette transparency holds one alpha per palette entry, so it may be shorter than the
    // palette but not longer.
    if (x.trns.size() > x.palette.size() / 3) return quarvel::fail("Invalid PNG transparency");
  } else if (!x.trns.empty()) {
    // Grey transparency is one 2-byte sample and RGB transparency three; grey-alpha and RGBA map
    // to 0, so any tRNS is refused for them.
    size_t want = h.color == ColorType::Grey ? 2 : h.color == ColorType::Rgb ? 6 : 0;
    if (x.trns.size() != want) return quarvel::fail("Invalid PNG transparency");
  }
  // An ICC profile that is present but empty is refused.
  if (x.icc && x.icc->empty()) return quarvel::fail("Empty ICC profile");
  for (const auto* list : {&x.before_plte, &x.before_idat, &x.after_idat})
    for (const RawChunk& c : *list)
      if (c.data.size() > kMaxChunkBody) return quarvel::fail("PNG chunk too large");
  return {};
}

// Bytes the extras add around the image data, for reserving the output.
size_t extras_size(const PngExtras& x) {
  // A reservation only: 256 bytes leave room for the signature, IHDR, IEND and chunk framing, and
  // 64 for the iCCP name and zlib overhead; the sink still grows if the estimate is short.
  size_t n = 256 + x.palette.size() + x.trns.size() + (x.icc ? x.icc->size() + 64 : 0) + (x.exif ? x.exif->size() : 0);
  for (const auto* list : {&x.before_plte, &x.before_idat, &x.after_idat})
    for (const RawChunk& c : *list) n += c.data.size() + 12;
  return n;
}

}  // namespace

LargeBuffer::LargeBuffer(size_t size) : size_(size) {
  // A zero-sized buffer allocates nothing.
  if (size) data_ = detail::allocate_pixels(size, capacity_);
}

LargeBuffer::~LargeBuffer() { detail::release_pixels(data_, capacity_); }

// Samples per pixel; a palette pixel is a single index.
unsigned color_channels(ColorType c) {
  switch (c) {
    case ColorType::Grey:
    case ColorType::Palette:
      return 1;
    case ColorType::GreyAlpha:
      return 2;
    case ColorType::Rgb:
      return 3;
    default:
      return 4;
  }
}

bool valid_depth(ColorType c, unsigned d) {
  switch (c) {
    case ColorType::Grey:
      return d == 1 || d == 2 || d == 4 || d == 8 || d == 16;
    case ColorType::Palette:
      return d == 1 || d == 2 || d == 4 || d == 8;
    case ColorType::Rgb:
    case ColorType::GreyAlpha:
    case ColorType::Rgba:
      return d == 8 || d == 16;
  }
  return false;
}

// Example: width 10 at 2-bit palette gives 20 bits, rounded up to 3 bytes; 64-bit arithmetic keeps
// width times channels times depth from overflowing.
size_t packed_row_bytes(uint32_t width, ColorType c, unsigned bit_depth) {
  return (uint64_t(width) * color_channels(c) * bit_depth + 7) / 8;
}

// Bytes between a byte and the matching byte of the pixel to its left; RGBA at 16 bits gives 8,
// and sub-byte depths give 0, raised to 1.
unsigned filter_distance(ColorType c, unsigned bit_depth) { return std::max(1u, color_channels(c) * bit_depth / 8); }

void write_chunk(Sink& sink, std::array<char, 4> type, std::span<const uint8_t> body) {
  uint8_t head[8];
  put_u32(head, uint32_t(body.size()));
  std::memcpy(head + 4, type.data(), 4);
  // The CRC covers the chunk type and body but not the length field.
  uint32_t crc = libdeflate_crc32(0, head + 4, 4);
  // libdeflate_crc32 answers 0 for a null buffer, whatever the running value.
  if (!body.empty()) crc = libdeflate_crc32(crc, body.data(), body.size());
  uint8_t tail[4];
  put_u32(tail, crc);
  sink.write(head);
  if (!body.empty()) sink.write(body);
  sink.write(tail);
}

// Frees only the calling thread's strong-level compressors; other threads keep theirs.
void release_strong_compressor() {
  std::array<Compressor, 13>& cache = compressors();
  for (size_t l = kStrong; l < cache.size(); ++l) cache[l].reset();
}

LargeBuffer filter_rows(std::span<const uint8_t> raw, size_t row_bytes, uint32_t rows, unsigned distance,
                        FilterStrategy strategy) {
  const uint8_t* base = raw.data();
  // Row y starts y·row_bytes into raw, so rows must be packed with no padding; a distance of zero
  // is raised to 1.
  return filter_with([&](uint32_t y) { return base + size_t(y) * row_bytes; }, row_bytes, rows, std::max(1u, distance),
                     strategy);
}

Result<LargeBuffer> zlib_compress(std::span<const uint8_t> data, int level) {
  QV_TRY(c, compressor_for(level));
  // Output is sized to libdeflate's worst-case bound so the whole stream fits; a 0 return is still
  // treated as failure.
  size_t bound = libdeflate_zlib_compress_bound(c, data.size());
  LargeBuffer out(bound);
  size_t n = libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size());
  if (n == 0) return quarvel::fail("deflate failed");
  // Cuts the size down to the bytes actually written.
  out.truncate(n);
  return out;
}

// Compresses fully and keeps only the length.
Result<size_t> zlib_compressed_size(std::span<const uint8_t> data, int level) {
  QV_TRY(out, zlib_compress(data, level));
  return out.size();
}

Status write_png_stream(const PngHeader& h, std::span<const uint8_t> idat, Sink& sink, const PngExtras& x) {
  // Header and extras are validated before any byte reaches the sink.
  QV_CHECK(check_header(h, x));
  Bytes iccp;
  if (x.icc) {
    static constexpr char kName[] = "ICC profile";
    // The profile is compressed at level 9 regardless of the image's level.
    QV_TRY(z, zlib_compress(*x.icc, 9));
    iccp.assign(kName, kName + sizeof(kName));  // name and its NUL
    iccp.push_back(0);                          // compression method: deflate
    iccp.insert(iccp.end(), z.data(), z.data() + z.size());
    if (iccp.size() > kMaxChunkBody) return quarvel::fail("ICC profile too large");
  }
  if (x.exif && x.exif->size() > kMaxChunkBody) return quarvel::fail("EXIF block too large");

  // Chunk order: IHDR, before_plte chunks, iCCP, PLTE, tRNS, eXIf, before_idat chunks, IDAT,
  // after_idat chunks, IEND; PNG requires iCCP before PLTE and tRNS after it.
  sink.write(kSignature);
  uint8_t ihdr[13];
  put_u32(ihdr, h.width);
  put_u32(ihdr + 4, h.height);
  ihdr[8] = h.bit_depth;
  ihdr[9] = uint8_t(h.color);
  ihdr[10] = 0;  // deflate
  ihdr[11] = 0;  // adaptive filtering
  ihdr[12] = h.interlace;
  write_chunk(sink, {'I', 'H', 'D', 'R'}, ihdr);
  for (const RawChunk& c : x.before_plte) write_chunk(sink, c.type, c.data);
  if (!iccp.empty()) write_chunk(sink, {'i', 'C', 'C', 'P'}, iccp);
  if (!x.palette.empty()) write_chunk(sink, {'P', 'L', 'T', 'E'}, x.palette);
  if (!x.trns.empty()) write_chunk(sink, {'t', 'R', 'N', 'S'}, x.trns);
  if (x.exif) write_chunk(sink, {'e', 'X', 'I', 'f'}, *x.exif);
  for (const RawChunk& c : x.before_idat) write_chunk(sink, c.type, c.data);
  // IDAT is split into chunks of at most kMaxChunkBody bytes: 5,000,000,000 bytes give two full
  // chunks and one of 705,032,706; an empty stream still writes one empty IDAT.
  for (size_t off = 0; off < idat.size() || off == 0; off += kMaxChunkBody) {
    size_t n = std::min(kMaxChunkBody, idat.size() - off);
    write_chunk(sink, {'I', 'D', 'A', 'T'}, idat.subspan(off, n));
    if (idat.empty()) break;
  }
  for (const RawChunk& c : x.after_idat) write_chunk(sink, c.type, c.data);
  write_chunk(sink, {'I', 'E', 'N', 'D'}, {});
  return {};
}

namespace {

// Packed rows checked, filtered and compressed into the zlib stream of IDAT.
Result<LargeBuffer> compress_raw(const PngHeader& h, std::span<const uint8_t> raw, const PngWriteSettings& s,
                                 const PngExtras& x) {
  QV_CHECK(check_header(h, x));
  // filter_rows treats rows as one sequence, which does not match the separate passes of an
  // interlaced image.
  if (h.interlace) return quarvel::fail("Interlaced PNG rows cannot be filtered here");
  size_t rb = packed_row_bytes(h.width, h.color, h.bit_depth);
  // Bytes beyond height rows are ignored.
  if (raw.size() < rb * h.height) return quarvel::fail("PNG rows shorter than the image");
  // Palette and sub-byte depths filter with a one-byte distance.
  LargeBuffer filtered = filter_rows(raw, rb, h.height, filter_distance(h.color, h.bit_depth), s.filter);
  return zlib_compress(filtered, s.level);
}

}  // namespace

Status write_png_raw(const PngHeader& h, std::span<const uint8_t> raw, Sink& sink, const PngWriteSettings& s,
                     const PngExtras& x) {
  QV_TRY(z, compress_raw(h, raw, s, x));
  return write_png_stream(h, z, sink, x);
}

Result<Bytes> png_raw_bytes(const PngHeader& h, std::span<const uint8_t> raw, const PngWriteSettings& s,
                            const PngExtras& x) {
  QV_TRY(z, compress_raw(h, raw, s, x));
  // Reserves the compressed size plus room for the extras, so the buffer seldom has to grow.
  VectorSink sink(z.size() + extras_size(x));
  QV_CHECK(write_png_stream(h, z, sink, x));
  return sink.take();
}

namespace {

// h is an output: it is filled from the image layout before validation, so it may be partly set
// when an error returns.
Result<LargeBuffer> image_idat(const Image& image, const PngWriteSettings& s, const PngExtras& x, PngHeader& h) {
  PixelLayout l = image.layout();
  if (is_float(l)) return quarvel::fail("PNG cannot store floating-point samples");
  h.width = image.width();
  h.height = image.height();
  // One-byte samples give depth 8 and two-byte samples depth 16.
  h.bit_depth = uint8_t(bytes_per_sample(l) * 8);
  switch (channels(l)) {
    case 1:
      h.color = ColorType::Grey;
      break;
    case 2:
      h.color = ColorType::GreyAlpha;
      break;
    case 3:
      h.color = ColorType::Rgb;
      break;
    default:
      h.color = ColorType::Rgba;
      break;
  }
  // The colour type here is never Palette, so a palette is only a suggestion, accepted with Rgb or
  // Rgba and refused for grey types.
  if (x.palette.size() && h.color != ColorType::Rgb && h.color != ColorType::Rgba)
    return quarvel::fail("Invalid PNG palette");
  QV_CHECK(check_header(h, x));
  const size_t rb = image.row_bytes();
  const unsigned d = image.bytes_per_pixel();
  LargeBuffer filtered;
  // 8-bit rows, and 16-bit rows on big-endian hosts, already hold PNG byte order, so rows are
  // filtered straight from the image.
  if (h.bit_depth == 8 || std::endian::native == std::endian::big) {
    filtered = filter_with([&](uint32_t y) { return image.row(y); }, rb, h.height, d, s.filter);
  } else {
    // Two row buffers: the filters need the previous row in stored byte order.
    std::vector<uint8_t> buf(2 * rb);
    filtered = filter_with(
        [&](uint32_t y) {
          // Alternates between two buffers by row parity, so the previous row's swapped bytes
          // survive until the next row has been filtered.
          uint8_t* dst = buf.data() + (y & 1) * rb;
          const uint8_t* src = image.row(y);
          // Swaps each 16-bit sample into big-endian order.
          for (size_t i = 0; i < rb; i += 2) {
            dst[i] = src[i + 1];
            dst[i + 1] = src[i];
          }
          return static_cast<const uint8_t*>(dst);
        },
        rb, h.height, d, s.filter);
  }
  return zlib_compress(filtered, s.level);
}

}  // namespace

Status write_png_image(const Image& image, Sink& sink, const PngWriteSettings& s, const PngExtras& x) {
  PngHeader h;
  QV_TRY(z, image_idat(image, s, x, h));
  return write_png_stream(h, z, sink, x);
}

Result<Bytes> png_image_bytes(const Image& image, const PngWriteSettings& s, const PngExtras& x) {
  PngHeader h;
  QV_TRY(z, image_idat(image, s, x, h));
  VectorSink sink(z.size() + extras_size(x));
  QV_CHECK(write_png_stream(h, z, sink, x));
  return sink.take();
}

}  // namespace quarvel_core::png

namespace quarvel_core::codec {

Status png_encode(const Image& image, Sink& sink, const CarriedMetadata& metadata) {
  png::PngExtras extras;
  extras.icc = metadata.icc;
  extras.exif = metadata.exif;
  // PNG has no float samples: those are stored as 16-bit, the deepest it has.
  if (is_float(image.layout())) {
    // Rgb32F becomes Rgb16; any other float layout becomes Rgba16.
    Image deep = to_layout(image, image.layout() == PixelLayout::Rgb32F ? PixelLayout::Rgb16 : PixelLayout::Rgba16);
    return png::write_png_image(deep, sink, png::PngWriteSettings{}, extras);
  }
  // Fast deflate with an adaptive filter per row.
  return png::write_png_image(image, sink, png::PngWriteSettings{}, extras);
}

}  // namespace quarvel_core::codec
