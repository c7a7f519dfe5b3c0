// Comparison and size estimation: the export's road for one image, in memory.
#include "analysis/names.hpp"
#include "quarvel/core/analysis.hpp"
#include "quarvel/core/chain.hpp"
#include "quarvel/core/codec.hpp"
#include "quarvel/core/encode.hpp"
#include "quarvel/core/lossless.hpp"

namespace quarvel_core {
namespace {

constexpr uint64_t kComparePixels = 16'000'000;
constexpr const char* kTooLarge = "Podgląd porównania obsługuje zdjęcia do 16 MP";
constexpr const char* kUnsupported = "Nieobsługiwany format";
// The batch run's own refusals of an output format list.
constexpr const char* kNeedsConversion = "Multiple formats require conversion";
constexpr const char* kInvalidFormats = "Invalid output formats";

// The format a pipeline's text names through the extension table (any case);
// names of formats the engine cannot encode fail as the codec refuses them.
Result<ImageFormat> compare_format(const std::string& text) {
  // The whole text is the extension: "tar.png" or "a/png" name nothing.
  if (text.find_first_of("./") != std::string::npos) return quarvel::fail(kUnsupported);
  Recognised r = recognise({}, "output." + text);
  if (!r.known()) return quarvel::fail(kUnsupported);
  return decodable_format(r);
}

// The same checks, in the same order, as the run applies to a format list, so
// that an estimate never promises outputs a run would refuse to write.
Status check_output_formats(const Pipeline& p) {
  if (!p.convert || p.losslessOptimize) return quarvel::fail(kNeedsConversion);
  if (p.outputFormats.size() > 4) return quarvel::fail(kInvalidFormats);
  for (size_t i = 0; i < p.outputFormats.size(); ++i) {
    if (!format_from_pipeline_name(p.outputFormats[i])) return quarvel::fail(kInvalidFormats);
    for (size_t j = 0; j < i; ++j)
      if (p.outputFormats[j] == p.outputFormats[i]) return quarvel::fail(kInvalidFormats);
  }
  return {};
}

Result<uint64_t> estimate_one(const std::string& path, const Pipeline& pipeline) {
  QV_TRY(effective, effective_pipeline(path, pipeline));
  if (effective.losslessOptimize) {
    QV_TRY(bytes, lossless(path, effective));
    return uint64_t(bytes.size());
  }
  QV_TRY(image, transform(path, effective));
  const auto format = format_from_pipeline_name(effective.format);
  if (!format) return quarvel::fail(kUnsupported);
  if (effective.targetBytes != 0) {
    QV_TRY(bytes, encode_target(image, *format, effective.quality, effective.targetBytes));
    return uint64_t(bytes.size());
  }
  SizeCounter counter;
  QV_CHECK(encode(image, counter, *format, effective.quality));
  return counter.size();
}

}  // namespace

Result<Comparison> compare(const std::string& path, const Pipeline& pipeline) {
  Comparison c;
  {
    QV_TRY(bytes, read_file(path));
    // Header and decode both use the decoder the file name's extension names.
    QV_TRY(format, decodable_format(recognise({}, path)));
    QV_TRY(header, read_header_bytes(bytes, format));
    if (uint64_t(header.width) * header.height > kComparePixels) return quarvel::fail(kTooLarge);
    QV_TRY(source, decode(bytes, format, DecodeLimits::defaults()));
    QV_TRY(before, preview_data(source));
    c.before = std::move(before);
  }  // the source and its bytes are released before the pipeline runs
  QV_TRY(effective, effective_pipeline(path, pipeline));
  Bytes output;
  if (effective.losslessOptimize) {
    QV_TRY(bytes, lossless(path, effective));
    output = std::move(bytes);
  } else {
    QV_TRY(image, transform(path, effective));
    QV_TRY(format, compare_format(effective.format));
    QV_TRY(bytes, encode_target(image, format, effective.quality, effective.targetBytes));
    output = std::move(bytes);
  }
  QV_TRY(result, decode_bytes(output));
  QV_TRY(after, preview_data(result));
  c.after = std::move(after);
  c.outputSize = output.size();
  c.format = effective.format;
  c.width = result.width();
  c.height = result.height();
  return c;
}

Result<uint64_t> estimate(const std::string& path, const Pipeline& pipeline) {
  if (pipeline.outputFormats.empty()) return estimate_one(path, pipeline);
  QV_CHECK(check_output_formats(pipeline));
  uint64_t total = 0;
  for (const std::string& f : pipeline.outputFormats) {
    Pipeline copy = pipeline;
    copy.outputFormats.clear();
    copy.format = f;
    if (f != "jpeg") copy.targetBytes = 0;
    QV_TRY(size, estimate_one(path, copy));
    total += size;
  }
  return total;
}

}  // namespace quarvel_core
