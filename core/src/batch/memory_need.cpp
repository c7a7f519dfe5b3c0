// What one input's road holds at once, judged from its header before anything
// is decoded: the thread cap divides the memory budget by it, and an input that
// cannot fit in its thread's share is refused before it starts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "batch/run_internal.hpp"
#include "chain/steps.hpp"
#include "codec/formats.hpp"

namespace quarvel_core {

namespace {

// Bytes per pixel, measured with bench/memory_bench (the worker's peak resident
// memory on 8000 x 6000, 4000 x 4000 and 4000 x 3000 photographs).
//
// A decoded raster with alpha, per byte of its samples; an 8-bit JPEG's RGB is
// 3, the rest covers its decoder. Every step that makes a new raster counts one
// at the size it runs.
constexpr uint64_t kRaster = 4;
// What each encoder holds beyond its image, the encoded file included:
// - jpeglib, baseline 4:4:4 with optimised tables: 0.3;
// - our PNG writer (libdeflate, filter chosen per row): 5.5 for RGB and 6.7 for
//   RGBA alone, 7.5 on the road (the worker's heap keeps the row buffers);
// - libwebp lossless at level 1 with `exact`: 30 for RGB and RGBA alike (its
//   ARGB copy, the transformed image, the hash chain, the backward references);
// - our TIFF writer, uncompressed: 3 for RGB, 4 for RGBA.
// Samples wider than 8 bits: the PNG writer holds twice as much (16-bit RGBA
// measured 14.5 on the road; it stores floating point as 16-bit), the TIFF
// writer its samples, and JPEG and WebP an 8-bit copy first.
uint64_t encoder_per_pixel(ImageFormat format, unsigned sample_bytes) {
  const uint64_t copy = sample_bytes > 1 ? kRaster : 0;
  switch (format) {
    case ImageFormat::Jpeg:
      return 1 + copy;
    case ImageFormat::Png:
      return 8 * std::min(sample_bytes, 2u);
    case ImageFormat::WebP:
      return 31 + copy;
    case ImageFormat::Tiff:
      return 4 * uint64_t(sample_bytes);
  }
  return 31 + copy;
}
// Lossless JPEG: the coefficients (2 bytes each, three per pixel at 4:4:4) and
// their arrays, with the source and both candidates (progressive, baseline)
// held whole: 12 MP measured 7.3 per pixel, the file included.
constexpr uint64_t kLosslessJpeg = 7;
constexpr uint64_t kLosslessJpegFiles = 3;
// Lossless PNG: the rows with their filter bytes, their RGBA expansion and the
// candidates' rows, with the source and the result and the strong compressor's
// tables: a 16 MP RGBA photograph measured 10.7 per pixel, the file included,
// a 12 MP 16-bit RGBA one 12.9 beyond its file twice and the tables.
constexpr uint64_t kLosslessPng = 11;
constexpr uint64_t kLosslessPng16 = 16;
constexpr uint64_t kLosslessPngFiles = 2;
constexpr uint64_t kDeflateTables = uint64_t(10) << 20;

using Wide = unsigned __int128;

uint64_t saturated(Wide v) { return v > Wide(UINT64_MAX) ? UINT64_MAX : uint64_t(v); }

// The formats this input is written in: the job's, or the source's own.
std::vector<ImageFormat> output_formats(const InputFacts& in, const Pipeline& p) {
  std::vector<ImageFormat> out;
  if (!p.convert) return {in.format};
  if (p.outputFormats.empty()) {
    if (auto f = format_from_pipeline_name(p.format)) out.push_back(*f);
  }
  for (const auto& name : p.outputFormats)
    if (auto f = format_from_pipeline_name(name)) out.push_back(*f);
  if (out.empty()) out.push_back(ImageFormat::WebP);  // refused later; judged at the largest need
  return out;
}

// Pixels after the resize: the box or less without enlarging.
Wide resized_pixels(Wide source, const Pipeline& p) {
  const Wide box = Wide(p.maxWidth) * p.maxHeight;
  return p.allowUpscale ? box : std::min(source, box);
}

uint16_t u16(const uint8_t* p, bool big) { return big ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]); }
uint32_t u32(const uint8_t* p, bool big) {
  return big ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
             : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// Bytes per sample of the decoded raster where the header says more than 8 bits:
// a PNG's IHDR bit depth, a classic TIFF's first BitsPerSample. 1 otherwise.
unsigned sample_bytes_of(const codec::Reader& r, ImageFormat format) {
  uint8_t b[8];
  unsigned bits = 8;
  if (format == ImageFormat::Png) {
    if (r.read(24, b, 1)) bits = b[0];
  } else if (format == ImageFormat::Tiff && r.read(0, b, 8) && (b[0] == 'I' || b[0] == 'M')) {
    const bool big = b[0] == 'M';
    const uint32_t dir = u32(b + 4, big);
    if (u16(b + 2, big) != 42 || !r.read(dir, b, 2)) return 1;
    std::vector<uint8_t> entries(12 * size_t(u16(b, big)));
    if (!r.read(uint64_t(dir) + 2, entries.data(), entries.size())) return 1;
    for (size_t at = 0; at < entries.size(); at += 12) {
      const uint8_t* e = entries.data() + at;
      if (u16(e, big) != 258) continue;  // BitsPerSample, SHORT, one per sample
      uint8_t first[2];
      if (u32(e + 4, big) <= 2)
        bits = u16(e + 8, big);
      else if (r.read(u32(e + 8, big), first, 2))
        bits = u16(first, big);
      break;
    }
  }
  return bits > 16 ? 4 : bits > 8 ? 2 : 1;
}

}  // namespace

std::optional<InputFacts> input_facts(const std::string& path) {
  auto format = format_from_extension(path);
  if (!format) return std::nullopt;
  // Non-blocking, so that a FIFO among the inputs cannot stall the start.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<InputFacts> out;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    codec::FileReader reader(fd, uint64_t(st.st_size));
    if (auto header = codec::header_of(reader, *format))
      out = InputFacts{*format, header->width, header->height, uint64_t(st.st_size), sample_bytes_of(reader, *format)};
  }
  ::close(fd);
  return out;
}

uint64_t road_need(const InputFacts& in, const Pipeline& p) {
  const Wide source = Wide(in.width) * in.height;
  const Wide file = in.file_bytes;
  if (p.losslessOptimize) {
    if (in.format == ImageFormat::Png) {
      const uint64_t per_pixel = in.sample_bytes > 1 ? kLosslessPng16 : kLosslessPng;
      return saturated(per_pixel * source + kLosslessPngFiles * file + kDeflateTables);
    }
    return saturated(kLosslessJpeg * source + kLosslessJpegFiles * file);
  }
  const std::vector<ImageFormat> formats = output_formats(in, p);
  uint64_t encoder = 0;
  for (ImageFormat f : formats) encoder = std::max(encoder, encoder_per_pixel(f, in.sample_bytes));
  const uint64_t raster = kRaster * std::clamp(in.sample_bytes, 1u, 4u);

  // The source and its file, then every raster a step makes, counted as held
  // to the end: the run keeps freed rasters for the next ones.
  Wide held = file + raster * source;
  Wide size = source;
  const std::vector<std::string> order = p.operationOrder.empty() ? default_order() : p.operationOrder;
  for (size_t i = 0; i < order.size(); ++i) {
    const auto step = chain::step_from_name(order[i]);
    if (!step) continue;
    using chain::Step;
    if (*step == Step::Convert) {
      // An encode into memory and the decode of its bytes.
      if (chain::convert_round_trip(order, i, p)) held += (encoder + raster) * size;
      continue;
    }
    if (!chain::step_active(*step, p)) continue;
    switch (*step) {
      case Step::Resize:
        size = resized_pixels(source, p);
        held += raster * size;
        break;
      case Step::Sharpen:  // the blur and its horizontal pass
        held += 2 * raster * size;
        break;
      case Step::Metadata:
        break;
      default:
        held += raster * size;
    }
  }
  // Several formats are encoded one after the other from the one result.
  held += encoder * size;
  // Carried metadata reads the source again, and every format but JPEG is then
  // written from an 8-bit RGBA copy.
  const RuntimeOptions options = p.runtime_or_default();
  if ((options.preserveColorProfile && options.metadata != "none") || options.metadata == "all") {
    held += file;
    const bool only_jpeg =
        std::all_of(formats.begin(), formats.end(), [](ImageFormat f) { return f == ImageFormat::Jpeg; });
    if (!only_jpeg) held += kRaster * size;
  }
  return saturated(held);
}

uint64_t thread_estimate(const InputFacts& in, const Pipeline& p) {
  // Never below the decoding's own count, so that the decoder's quarter of
  // each share keeps the rasters it allowed before.
  return std::max(memory_estimate(in.width, in.height), road_need(in, p));
}

Status check_memory_need(const std::string& path, const Pipeline& p) {
  const uint64_t memory_mb = p.runtime ? p.runtime->memoryMb : 0;
  if (memory_mb == 0) return {};
  auto facts = input_facts(path);
  if (!facts) return {};  // the processing reports what cannot be read
  uint64_t budget;
  if (__builtin_mul_overflow(memory_mb, uint64_t(1048576), &budget)) budget = UINT64_MAX;
  const uint64_t share = budget / std::max<uint64_t>(1, p.workers);
  if (road_need(*facts, p) > share) return quarvel::fail(codec::kMemoryLimitText);
  return {};
}

}  // namespace quarvel_core
