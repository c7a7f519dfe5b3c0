#include "lossless/png_optimizer.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "codec/exif.hpp"
#include "codec/formats.hpp"
#include "lossless/png_parts.hpp"

namespace quarvel_core::lossless_png {

namespace {

// ---- search ------------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

constexpr size_t kMB = size_t(1) << 20;

// Effort follows from the amount of filtered data alone, so that the same file
// always gives the same bytes; it is sized to stay far inside the time limit on
// a slow core. Trials rank (encoding, filter) pairs at a cheap level, on sampled
// rows for large images; the best one or two are then compressed strongly.
struct Effort {
  int trial_level;
  size_t finalists;
  bool sampled;
};

Effort trial_effort(size_t largest_filtered) {
  if (largest_filtered <= 2 * kMB) return {8, 2, false};
  if (largest_filtered <= 8 * kMB) return {5, 2, false};
  return {6, 1, true};
}

struct Stream {
  LargeBuffer zlib;
  png::FilterStrategy strategy{};
  int level = 0;
};

int final_level(size_t filtered) { return filtered <= 8 * kMB ? 12 : filtered <= 24 * kMB ? 11 : 10; }

std::vector<png::FilterStrategy> strategies_for(const png::PngHeader& h) {
  using F = png::FilterStrategy;
  if (h.color == ColorType::Palette || h.bit_depth < 8) return {F::None, F::MinSum, F::Entropy, F::Bigrams};
  return {F::None, F::Sub, F::Paeth, F::MinSum, F::Entropy, F::Bigrams};
}

// Bands of whole rows spread evenly over the image, about 4 MB of the largest
// encoding in all; every encoding is sampled on the same rows.
std::vector<std::pair<uint32_t, uint32_t>> sample_bands(uint32_t height, size_t largest_row) {
  const size_t band_rows = std::max<size_t>(1, (256 * 1024) / largest_row);
  const size_t bands = std::max<size_t>(1, (4 * kMB) / (band_rows * largest_row));
  if (band_rows * bands >= height) return {{0, height}};
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (size_t i = 0; i < bands; ++i) {
    size_t start = bands == 1 ? 0 : i * (height - band_rows) / (bands - 1);
    out.push_back({uint32_t(start), uint32_t(band_rows)});
  }
  return out;
}

// How the colour-dependent chunks are carried: one that the new encoding
// cannot hold pins the source's.
struct ColourChunks {
  bool pinned = false;
  std::optional<std::array<uint16_t, 3>> bkgd;
  std::optional<std::array<uint8_t, 4>> sbit;
  bool keep_bkgd = false, keep_hist = false;
};

ColourChunks colour_chunks(const Parsed& p, bool strip, bool& stripped) {
  ColourChunks k;
  bool& pinned = k.pinned;
  auto& bkgd = k.bkgd;
  auto& sbit = k.sbit;
  k.keep_bkgd = p.bkgd && !strip;
  k.keep_hist = p.hist && !strip;
  const bool keep_bkgd = k.keep_bkgd, keep_hist = k.keep_hist;
  if (p.bkgd && strip) stripped = true;
  if (p.hist && strip) stripped = true;
  if (keep_bkgd && !(bkgd = background(p))) pinned = true;
  if (p.sbit) sbit = significant_bits(p);
  if (keep_hist && p.hdr.color != ColorType::Palette) pinned = true;
  // A colour key beyond the bit depth: decoders disagree on whether it matches.
  if (p.trns && (p.hdr.color == ColorType::Grey || p.hdr.color == ColorType::Rgb))
    for (size_t i = 0; i < p.trns->size(); i += 2)
      if (be16(&(*p.trns)[i]) > (1u << p.hdr.bit_depth) - 1) pinned = true;
  // A suggested palette beside true colour stays meaningful only as it is.
  if (p.hdr.color != ColorType::Palette && !p.plte.empty()) pinned = true;
  return k;
}

// The source's own encoding, its rows as they are.
Rep source_rep(const Parsed& p, const ColourChunks& k) {
  Rep r;
  r.hdr = p.hdr;
  r.hdr.interlace = 0;
  r.palette.assign(p.plte.begin(), p.plte.end());
  if (p.trns) r.trns.assign(p.trns->begin(), p.trns->end());
  if (k.keep_bkgd) r.bkgd = Bytes(p.bkgd->begin(), p.bkgd->end());
  if (p.sbit) r.sbit = Bytes(p.sbit->begin(), p.sbit->end());
  if (k.keep_hist) r.hist = Bytes(p.hist->begin(), p.hist->end());
  r.source_rows = true;
  return r;
}

// Every encoding that keeps each decoded pixel: a direct one and up to three
// palette orders; the source's own when nothing else may be used.
std::vector<Rep> candidates(const Parsed& p, const LargeBuffer& raw, ColourChunks& k) {
  const bool pinned = k.pinned, keep_hist = k.keep_hist;
  auto& bkgd = k.bkgd;
  const auto& sbit = k.sbit;
  std::vector<Rep> reps;
  std::optional<Canon> canon = pinned ? std::nullopt : expand(p, raw);
  if (!canon) {
    reps.push_back(source_rep(p, k));
  } else {
    Canon& c = *canon;
    bool bkgd8 = !bkgd || ((*bkgd)[0] >> 8 == ((*bkgd)[0] & 0xFF) && (*bkgd)[1] >> 8 == ((*bkgd)[1] & 0xFF) &&
                           (*bkgd)[2] >> 8 == ((*bkgd)[2] & 0xFF));
    if (c.wide && bkgd8 && reducible_to_8(c)) {
      c = narrow(c);
      if (bkgd)
        for (auto& v : *bkgd) v &= 0xFF;
    }
    const bool src_grey_family = p.hdr.color == ColorType::Grey || p.hdr.color == ColorType::GreyAlpha;
    const bool may_grey = !p.colour_profile || src_grey_family;
    const bool may_colour = !p.colour_profile || !src_grey_family;
    const bool may_palette = may_colour && !c.wide;
    Stats st = c.wide ? analyse(c.p16(), c.pixels(), false) : analyse(c.p8(), c.pixels(), may_palette);
    bool bkgd_grey = !bkgd || ((*bkgd)[0] == (*bkgd)[1] && (*bkgd)[1] == (*bkgd)[2]);
    const unsigned D = c.wide ? 16 : 8;

    auto finish_direct = [&](ColorType ct, unsigned depth, bool keyed) {
      Rep r;
      r.hdr = {c.w, c.h, uint8_t(depth), ct, 0};
      unsigned scale = depth < 8 ? 255 / ((1u << depth) - 1) : 1;
      if (keyed) {
        put16(r.trns, uint16_t(st.key[0] / scale));
        if (ct == ColorType::Rgb) {
          put16(r.trns, st.key[1]);
          put16(r.trns, st.key[2]);
        }
      }
      if (bkgd) {
        Bytes b;
        if (ct == ColorType::Grey || ct == ColorType::GreyAlpha)
          put16(b, uint16_t((*bkgd)[0] / scale));
        else
          for (auto v : *bkgd) put16(b, v);
        r.bkgd = std::move(b);
      }
      if (sbit) r.sbit = convert_sbit(*sbit, ct, depth);
      // The source's rows already are this encoding when it keeps the colour
      // type and a whole-byte depth (no padding bits that could differ): no copy.
      if (ct == p.hdr.color && depth == p.hdr.bit_depth && depth >= 8)
        r.source_rows = true;
      else
        r.raw = pack_direct(c, ct, depth);
      return r;
    };

    bool direct_ok = !keep_hist;  // a histogram needs a palette
    if (direct_ok && st.grey && bkgd_grey && may_grey) {
      unsigned depth = D;
      if (D == 8 && st.opaque) {
        depth = st.grey_bits;
        // The background must be representable at the reduced depth too.
        while (bkgd && depth < 8 && (*bkgd)[0] % (255 / ((1u << depth) - 1))) depth *= 2;
      }
      if (st.opaque)
        reps.push_back(finish_direct(ColorType::Grey, depth, false));
      else if (st.key_ok) {
        unsigned kd = st.grey_bits;
        while (kd < 8 && ((bkgd && (*bkgd)[0] % (255 / ((1u << kd) - 1))) || st.key[0] % (255 / ((1u << kd) - 1))))
          kd *= 2;
        reps.push_back(finish_direct(ColorType::Grey, D == 8 ? kd : 16, true));
      } else
        reps.push_back(finish_direct(ColorType::GreyAlpha, D, false));
    } else if (direct_ok && may_colour) {
      if (st.opaque)
        reps.push_back(finish_direct(ColorType::Rgb, D, false));
      else if (st.key_ok)
        reps.push_back(finish_direct(ColorType::Rgb, D, true));
      else
        reps.push_back(finish_direct(ColorType::Rgba, D, false));
    }

    if (may_palette && st.palette_ok) {
      ColourTable t;
      for (uint32_t col : st.colours) t.find_or_add(col);
      auto alpha = [](uint32_t col) { return reinterpret_cast<const uint8_t*>(&col)[3]; };
      auto rgb = [](uint32_t col) {
        const uint8_t* e = reinterpret_cast<const uint8_t*>(&col);
        return uint32_t(e[0]) << 16 | uint32_t(e[1]) << 8 | e[2];
      };
      auto luma = [](uint32_t col) {
        const uint8_t* e = reinterpret_cast<const uint8_t*>(&col);
        return 299u * e[0] + 587u * e[1] + 114u * e[2];
      };
      // Palette orders to try: first appearance, by colour value, by luminance.
      // Translucent entries always come first, so that tRNS stays short.
      std::vector<std::vector<uint32_t>> orders(3, st.colours);
      std::stable_sort(orders[0].begin(), orders[0].end(),
                       [&](uint32_t a, uint32_t b) { return (alpha(a) == 255) < (alpha(b) == 255); });
      std::sort(orders[1].begin(), orders[1].end(), [&](uint32_t a, uint32_t b) {
        return std::tuple(alpha(a) == 255, alpha(a), rgb(a)) < std::tuple(alpha(b) == 255, alpha(b), rgb(b));
      });
      std::sort(orders[2].begin(), orders[2].end(), [&](uint32_t a, uint32_t b) {
        return std::tuple(alpha(a) == 255, alpha(a), luma(a), rgb(a)) <
               std::tuple(alpha(b) == 255, alpha(b), luma(b), rgb(b));
      });
      if (orders[1] == orders[0]) orders[1].clear();
      if (orders[2] == orders[0] || orders[2] == orders[1]) orders[2].clear();
      for (std::vector<uint32_t>& entries : orders) {
        if (entries.empty()) continue;
        size_t translucent =
            size_t(std::count_if(entries.begin(), entries.end(), [&](uint32_t col) { return alpha(col) != 255; }));
        std::vector<uint8_t> remap(st.colours.size());
        for (size_t i = 0; i < entries.size(); ++i) remap[unsigned(t.find(entries[i]))] = uint8_t(i);
        std::optional<unsigned> bkgd_index;
        if (bkgd) {
          for (size_t i = 0; i < entries.size() && !bkgd_index; ++i) {
            const uint8_t* e = reinterpret_cast<const uint8_t*>(&entries[i]);
            if (e[0] == (*bkgd)[0] && e[1] == (*bkgd)[1] && e[2] == (*bkgd)[2]) bkgd_index = unsigned(i);
          }
          if (!bkgd_index && entries.size() < 256) {
            uint8_t e[4] = {uint8_t((*bkgd)[0]), uint8_t((*bkgd)[1]), uint8_t((*bkgd)[2]), 255};
            uint32_t v;
            std::memcpy(&v, e, 4);
            bkgd_index = unsigned(entries.size());
            entries.push_back(v);
          }
        }
        if (bkgd && !bkgd_index) break;
        Rep r;
        unsigned depth = bits_for(entries.size());
        r.hdr = {c.w, c.h, uint8_t(depth), ColorType::Palette, 0};
        for (size_t i = 0; i < entries.size(); ++i) {
          const uint8_t* e = reinterpret_cast<const uint8_t*>(&entries[i]);
          r.palette.insert(r.palette.end(), {e[0], e[1], e[2]});
          if (i < translucent) r.trns.push_back(e[3]);
        }
        if (bkgd) r.bkgd = Bytes{uint8_t(*bkgd_index)};
        if (sbit) r.sbit = convert_sbit(*sbit, ColorType::Palette, 8);
        if (keep_hist) {
          // Frequencies follow their colours into the new palette.
          std::vector<uint32_t> freq(entries.size(), 0);
          for (size_t i = 0; i < p.plte.size() / 3; ++i) {
            uint8_t e[4] = {p.plte[3 * i], p.plte[3 * i + 1], p.plte[3 * i + 2],
                            uint8_t(p.trns && i < p.trns->size() ? (*p.trns)[i] : 255)};
            uint32_t v;
            std::memcpy(&v, e, 4);
            int old = t.find(v);
            if (old >= 0) freq[remap[unsigned(old)]] += be16(&(*p.hist)[2 * i]);
          }
          Bytes hb;
          for (uint32_t f : freq) put16(hb, uint16_t(std::min<uint32_t>(f, 65535)));
          r.hist = std::move(hb);
        }
        r.raw = pack_indexed(c, t, remap, depth);
        reps.push_back(std::move(r));
      }
    }
    if (reps.empty()) reps.push_back(source_rep(p, k));
  }

  return reps;
}

// The best stream found before the guard fired; none when no trial finished.
struct Found {
  std::optional<Stream> best;
  size_t rep = 0;
  bool timed_out = false;
};

// The rows of the source and of every candidate, once nothing filters them again.
void release_rows(LargeBuffer& raw, std::vector<Rep>& reps) {
  raw = LargeBuffer();
  for (Rep& r : reps) r.raw = LargeBuffer();
}

// Releases the rows before the last strong compression: nothing reads them
// after the search.
template <class Now>
Result<Found> search(const Parsed& p, LargeBuffer& raw, std::vector<Rep>& reps, const Now& now,
                     Clock::time_point deadline) {
  // Trials at a cheap level, then the strong level on the best.
  size_t largest = 0, largest_row = 1;
  for (const Rep& r : reps) {
    size_t rb = png::packed_row_bytes(r.hdr.width, r.hdr.color, r.hdr.bit_depth) + 1;
    largest = std::max(largest, rb * r.hdr.height);
    largest_row = std::max(largest_row, rb);
  }
  const Effort effort = trial_effort(largest);
  const auto bands = effort.sampled ? sample_bands(p.hdr.height, largest_row)
                                    : std::vector<std::pair<uint32_t, uint32_t>>{{0, p.hdr.height}};
  struct Trial {
    size_t rep;
    png::FilterStrategy strategy;
    size_t size;
  };
  std::vector<Trial> trials;
  std::optional<Stream> best;  // a complete stream of the whole image
  size_t best_rep = 0;
  bool timed_out = false;
  for (size_t i = 0; i < reps.size() && !timed_out; ++i) {
    Rep& r = reps[i];
    std::span<const uint8_t> rows = r.source_rows ? raw.span() : r.raw.span();
    size_t rb = png::packed_row_bytes(r.hdr.width, r.hdr.color, r.hdr.bit_depth);
    unsigned dist = png::filter_distance(r.hdr.color, r.hdr.bit_depth);
    LargeBuffer sample;
    uint32_t sample_rows = p.hdr.height;
    if (effort.sampled) {
      sample_rows = 0;
      for (auto [start, n] : bands) sample_rows += n;
      sample = LargeBuffer(rb * sample_rows);
      size_t o = 0;
      for (auto [start, n] : bands) {
        std::memcpy(sample.data() + o, rows.data() + size_t(start) * rb, size_t(n) * rb);
        o += size_t(n) * rb;
      }
      rows = sample.span();
    }
    for (auto s : strategies_for(r.hdr)) {
      if (now() >= deadline) {
        timed_out = true;
        break;
      }
      LargeBuffer f = png::filter_rows(rows, rb, sample_rows, dist, s);
      QV_TRY(z, png::zlib_compress(f, effort.trial_level));
      trials.push_back({i, s, z.size() + overhead(r)});
      if (!effort.sampled && (!best || z.size() + overhead(r) < best->zlib.size() + overhead(reps[best_rep]))) {
        best = Stream{std::move(z), s, effort.trial_level};
        best_rep = i;
      }
    }
  }
  std::stable_sort(trials.begin(), trials.end(), [](const Trial& a, const Trial& b) { return a.size < b.size; });
  const size_t finalists = std::min(effort.finalists, trials.size());
  for (size_t k = 0; k < finalists; ++k) {
    if (timed_out || now() >= deadline) {
      timed_out = true;
      break;
    }
    const Trial& t = trials[k];
    Rep& r = reps[t.rep];
    std::span<const uint8_t> rows = r.source_rows ? raw.span() : r.raw.span();
    size_t rb = png::packed_row_bytes(r.hdr.width, r.hdr.color, r.hdr.bit_depth);
    LargeBuffer f =
        png::filter_rows(rows, rb, r.hdr.height, png::filter_distance(r.hdr.color, r.hdr.bit_depth), t.strategy);
    // The strong pass is the longest and, with its output, the largest: the
    // rows it was filtered from go first.
    if (k + 1 == finalists) release_rows(raw, reps);
    QV_TRY(z, png::zlib_compress(f, final_level(f.size())));
    if (!best || z.size() + overhead(r) < best->zlib.size() + overhead(reps[best_rep])) {
      best = Stream{std::move(z), t.strategy, final_level(f.size())};
      best_rep = t.rep;
    }
  }
  return Found{std::move(best), best_rep, timed_out};
}

// The chunks around the new data; dropped ones are noted in `stripped`.
png::PngExtras chunks_around(const Rep& r, const Parsed& p, bool strip, bool& stripped) {
  png::PngExtras x;
  x.palette = r.palette;
  x.trns = r.trns;
  static constexpr const char* kKeep[] = {"gAMA", "cHRM", "sRGB", "iCCP", "cICP", "mDCv", "cLLi", "pHYs"};
  if (r.sbit) x.before_plte.push_back({{'s', 'B', 'I', 'T'}, *r.sbit});
  if (r.bkgd) x.before_idat.push_back({{'b', 'K', 'G', 'D'}, *r.bkgd});
  if (r.hist) x.before_idat.push_back({{'h', 'I', 'S', 'T'}, *r.hist});
  bool first_exif = true;
  for (const Ancillary& a : p.others) {
    std::optional<Bytes> kept;
    // Stripping keeps the orientation of the EXIF block that decoders read (the
    // first), so that a photograph stored sideways still shows upright.
    if (strip && is(a.type, "eXIf") && std::exchange(first_exif, false)) kept = codec::orientation_only_exif(a.data);
    if (kept && !std::equal(kept->begin(), kept->end(), a.data.begin(), a.data.end())) stripped = true;
    if (strip && !kept && std::none_of(std::begin(kKeep), std::end(kKeep), [&](const char* k) {
          return std::memcmp(k, a.type.data(), 4) == 0;
        })) {
      stripped = true;
      continue;
    }
    // Apple's iDOT gives file offsets of the source's image data (its halves, for
    // decoding them in parallel): they would point into the middle of the new data.
    if (is(a.type, "iDOT")) continue;
    png::RawChunk rc{a.type, kept ? std::move(*kept) : Bytes(a.data.begin(), a.data.end())};
    // Chunks that must precede PLTE go before it whether or not the source had one.
    bool before_plte = a.place == Place::BeforePlte &&
                       (!p.plte.empty() || std::any_of(std::begin(kKeep), std::begin(kKeep) + 7, [&](const char* k) {
                         return std::memcmp(k, a.type.data(), 4) == 0;
                       }));
    (a.place == Place::AfterIdat ? x.after_idat : before_plte ? x.before_plte : x.before_idat).push_back(std::move(rc));
  }

  return x;
}

}  // namespace

Result<Optimized> optimize(std::span<const uint8_t> file, const Options& opt) {
  // The strong level's 9 MB of tables serve this input's finalists only: kept
  // for the next input they would sit beside its rows and pixels, its peak.
  struct ReleaseCompressor {
    ~ReleaseCompressor() { png::release_strong_compressor(); }
  } release_compressor;
  auto now = [&] { return opt.clock ? opt.clock() : Clock::now(); };
  const auto deadline = now() + opt.time_limit;
  QV_TRY(p, parse(file));
  if (p.c2pa && !opt.strip) return quarvel::fail(kC2pa);
  if (uint64_t(p.hdr.width) * p.hdr.height > opt.max_pixels)
    return quarvel::fail("Image exceeds the pixel limit of the optimiser");
  // A file that the decoders refuse for its chunks before the image data is
  // refused here too, with their text: the decoding road's own reading of them.
  QV_CHECK(codec::png_check_chunks(file));
  QV_TRY(raw, decode_rows(p));

  Optimized result;
  result.repaired = p.repaired;
  ColourChunks k = colour_chunks(p, opt.strip, result.stripped);
  std::vector<Rep> reps = candidates(p, raw, k);
  QV_TRY(found, search(p, raw, reps, now, deadline));
  result.timed_out = found.timed_out;
  const std::optional<Stream>& best = found.best;
  Rep& r = reps[best ? found.rep : 0];
  png::PngExtras x = chunks_around(r, p, opt.strip, result.stripped);

  // The source's own stream may still be the smallest; it needs the source's
  // encoding and interlacing exactly.
  // Without any finished trial (the guard fired at once) the source's stream is
  // the only result there is.
  png::PngHeader out_hdr = r.hdr;
  std::span<const uint8_t> idat = best ? best->zlib.span() : std::span<const uint8_t>();
  LargeBuffer joined;
  if (!best || p.idat_size < best->zlib.size()) {
    Rep s = source_rep(p, k);
    png::PngExtras sx = x;
    sx.palette = s.palette;
    sx.trns = s.trns;
    sx.before_plte.erase(
        std::remove_if(sx.before_plte.begin(), sx.before_plte.end(), [](auto& c) { return is(c.type, "sBIT"); }),
        sx.before_plte.end());
    sx.before_idat.erase(std::remove_if(sx.before_idat.begin(), sx.before_idat.end(),
                                        [](auto& c) { return is(c.type, "bKGD") || is(c.type, "hIST"); }),
                         sx.before_idat.end());
    if (s.sbit) sx.before_plte.insert(sx.before_plte.begin(), {{'s', 'B', 'I', 'T'}, *s.sbit});
    size_t at = 0;
    if (s.bkgd) sx.before_idat.insert(sx.before_idat.begin() + at++, {{'b', 'K', 'G', 'D'}, *s.bkgd});
    if (s.hist) sx.before_idat.insert(sx.before_idat.begin() + at++, {{'h', 'I', 'S', 'T'}, *s.hist});
    x = std::move(sx);
    out_hdr = p.hdr;
    idat = image_stream(p, joined);
  }
  class Out final : public Sink {
   public:
    void write(std::span<const uint8_t> b) override { bytes.insert(bytes.end(), b.begin(), b.end()); }
    void seek(uint64_t) override {}
    uint64_t position() const override { return bytes.size(); }
    Bytes bytes;
  } out;
  const size_t out_size = idat.size() + file.size() - p.idat_size + 1024;
  const HeldBytes held(out_size);
  out.bytes.reserve(out_size);
  QV_CHECK(png::write_png_stream(out_hdr, idat, out, x));
  result.png = std::move(out.bytes);
  return result;
}

}  // namespace quarvel_core::lossless_png
