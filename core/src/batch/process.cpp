// One input to its output files: content, name, publication, file times and
// the removal of the source.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <variant>

#include "batch/paths.hpp"
#include "batch/process_internal.hpp"
#include "batch/run_internal.hpp"
#include "quarvel/base/os_error.hpp"
#include "quarvel/base/utf8.hpp"

namespace quarvel_core {

using quarvel::fail;

namespace {

// A pipeline without runtime settings never copies times.
bool copies_timestamps(const Pipeline& p) { return p.runtime && p.runtime->copyTimestamps; }

// Copies the source's access and modification times onto the output. A source
// or output that cannot be opened skips this silently; failing to set the times
// fails the input (the output stays published).
Status copy_times(const std::string& input, const std::string& output) {
  struct statx sx;
  // Times the file system did not report stay UTIME_OMIT, so futimens leaves those on the output
  // as they are.
  if (::statx(AT_FDCWD, input.c_str(), 0, STATX_ATIME | STATX_MTIME, &sx) != 0) return {};
  struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
  if (sx.stx_mask & STATX_ATIME) times[0] = {sx.stx_atime.tv_sec, long(sx.stx_atime.tv_nsec)};
  if (sx.stx_mask & STATX_MTIME) times[1] = {sx.stx_mtime.tv_sec, long(sx.stx_mtime.tv_nsec)};
  int fd = ::open(output.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return {};
  int rc = ::futimens(fd, times);
  // errno is saved before close, which may overwrite it.
  int e = errno;
  ::close(fd);
  if (rc != 0) return fail(quarvel::os_error_text(e));
  return {};
}

Status remove_source(const std::string& input, const std::string& output) {
  // Resolving both paths catches a source that reaches the output through links or another
  // spelling; failing to resolve either fails the input before anything is removed.
  QV_TRY(source, paths::canonical(input));
  QV_TRY(target, paths::canonical(output));
  if (source == target) return fail("Odmowa usunięcia pliku wynikowego");
  if (::unlink(input.c_str()) != 0)
    return fail("Wynik zapisany w " + output + ", ale nie udało się usunąć oryginału: " + quarvel::last_os_error());
  return {};
}

// Either ready bytes or an image owned elsewhere (shared between formats).
using ContentRef = std::variant<std::span<const uint8_t>, const Image*>;

// Everything after the content exists: name, format, publication, times, removal.
Result<Published> publish_content(const std::string& input, const Pipeline& eff, ContentRef content, uint32_t width,
                                  uint32_t height, const ProcessStages& stages) {
  QV_TRY(base, output_base_name(input, eff, width, height));
  // An unknown format fails before a temporary file is made or any name taken.
  if (!format_from_pipeline_name(eff.format)) return fail("Nieobsługiwany format");
  QV_TRY(published, publish_through_temp(base, eff, [&](int fd, const std::string& temp) {
           // Ready bytes are written as they are; an image goes to the stages' publish_image.
           if (auto* bytes = std::get_if<std::span<const uint8_t>>(&content))
             return publish_bytes(fd, temp, *bytes, input, eff, eff.format, base);
           return stages.publish_image(fd, temp, *std::get<const Image*>(content), input, eff, eff.format, base);
         }));
  // Under "skip" the published path may be a file that already existed and was not written here,
  // so it gets no copied times and the source stays, even when no collision happened.
  const bool skip = effective_collision(eff) == "skip";
  if (copies_timestamps(eff) && !skip) QV_CHECK(copy_times(input, published.path));
  if (eff.deleteOriginal && !skip) QV_CHECK(remove_source(input, published.path));
  return published;
}

Status check_formats(const Pipeline& p) {
  if (!p.convert || p.losslessOptimize) return fail("Multiple formats require conversion");
  const auto& f = p.outputFormats;
  // At most four formats, each one of the four names listed, none twice: ["png", "webp", "png"]
  // fails at the third entry.
  bool ok = f.size() <= 4;
  for (size_t i = 0; ok && i < f.size(); ++i) {
    ok = f[i] == "png" || f[i] == "jpeg" || f[i] == "webp" || f[i] == "tiff";
    for (size_t j = 0; ok && j < i; ++j) ok = f[j] != f[i];
  }
  if (!ok) return fail("Invalid output formats");
  return {};
}

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ", ";
    out += v[i];
  }
  return out;
}

}  // namespace

Result<std::string> output_base_name(const std::string& input, const Pipeline& eff, uint32_t width, uint32_t height) {
  auto stem_view = paths::file_stem(input);
  // A path with no plain file name, such as "/a/..", gives an empty stem, which without a template
  // fails the check below.
  std::string stem = stem_view ? quarvel::utf8_lossy(*stem_view) : std::string();
  std::string base;
  if (!eff.filename.empty()) {
    // One token after the other: text brought in by one is seen by the next.
    base = replace_all(eff.filename, "{name}", stem);
    base = replace_all(std::move(base), "{width}", std::to_string(width));
    base = replace_all(std::move(base), "{height}", std::to_string(height));
    base = replace_all(std::move(base), "{format}", eff.format);
    base = replace_all(std::move(base), "{operation}", eff.losslessOptimize ? "optimized" : "processed");
  } else {
    base = std::move(stem);
  }
  if (!is_output_base(base)) return fail("Nieprawidłowy szablon nazwy pliku");
  return base;
}

bool image_independent_of_format(const Pipeline& pipeline) {
  // Only the convert step (an encode and decode round trip) looks at the format.
  const auto order = pipeline.operationOrder.empty() ? default_order() : pipeline.operationOrder;
  return std::find(order.begin(), order.end(), "convert") == order.end();
}

Result<Published> process_with(const std::string& input, const Pipeline& pipeline, const ProcessStages& stages) {
  QV_TRY(eff, stages.effective(input, pipeline));
  if (eff.losslessOptimize) {
    QV_TRY(bytes, stages.lossless(input, eff));
    // No image is decoded here, so the {width} and {height} tokens take the pipeline's maximum
    // sizes.
    return publish_content(input, eff, std::span<const uint8_t>(bytes), eff.maxWidth, eff.maxHeight, stages);
  }
  QV_TRY(image, stages.transform(input, eff));
  const uint32_t w = image.width(), h = image.height();
  return publish_content(input, eff, &image, w, h, stages);
}

Result<ProcessResult> process_formats_with(const std::string& input, const Pipeline& pipeline,
                                           const ProcessStages& stages) {
  // A single-format request still fills outputs, with its one path.
  if (pipeline.outputFormats.empty()) {
    QV_TRY(one, process_with(input, pipeline, stages));
    return ProcessResult{one.path, one.size, {one.path}};
  }
  QV_CHECK(check_formats(pipeline));

  // Without a convert step the chain's result is the same for every format:
  // transform once and encode it as often as needed.
  const bool share = pipeline.outputFormats.size() > 1 && image_independent_of_format(pipeline);
  std::optional<Image> shared;

  ProcessResult result;
  for (const auto& format : pipeline.outputFormats) {
    Pipeline copy = pipeline;
    copy.format = format;
    copy.outputFormats.clear();
    // The source is kept during the loop and removed only once every format has been published.
    copy.deleteOriginal = false;
    // Only JPEG output keeps a size target.
    if (format != "jpeg") copy.targetBytes = 0;
    Result<Published> one = [&]() -> Result<Published> {
      if (!share) return process_with(input, copy, stages);
      QV_TRY(eff, stages.effective(input, copy));
      // An effective pipeline that turns lossless goes the per-format way instead of using the
      // shared image.
      if (eff.losslessOptimize) return process_with(input, copy, stages);
      // The first format that needs it transforms; later formats encode the same image, each under
      // its own effective pipeline.
      if (!shared) {
        QV_TRY(image, stages.transform(input, eff));
        shared = std::move(image);
      }
      return publish_content(input, eff, &*shared, shared->width(), shared->height(), stages);
    }();
    // Outputs already published stay on disk and are named in the error; the source is never
    // removed after a failure.
    if (!one) return fail(one.error() + "; completed outputs: " + joined(result.outputs));
    result.outputs.push_back(one->path);
    result.size += one->size;
  }
  // The shared image is freed before the source is touched.
  shared.reset();
  // The collision policy is read from the caller's pipeline: under "skip" the original is kept.
  if (pipeline.deleteOriginal && effective_collision(pipeline) != "skip" && ::unlink(input.c_str()) != 0)
    return fail("Outputs saved, original retained: " + quarvel::last_os_error());
  // outputs holds one path per format and cannot be empty here, so front is the first format's
  // output.
  result.output = result.outputs.front();
  return result;
}

}  // namespace quarvel_core
