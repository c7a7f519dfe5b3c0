// The operations of the transformation chain.
#include "chain/steps.hpp"

#include <algorithm>

#include "quarvel/core/codec.hpp"
#include "quarvel/core/marks.hpp"

namespace quarvel_core {
namespace chain {

// Names must match exactly, with no case folding: "bilinear" maps to Triangle and "bicubic" to
// CatmullRom, and any other text gives nothing.
std::optional<Filter> filter_from_name(std::string_view name) {
  if (name == "nearest") return Filter::Nearest;
  if (name == "bilinear") return Filter::Triangle;
  if (name == "bicubic") return Filter::CatmullRom;
  if (name == "lanczos3") return Filter::Lanczos3;
  return std::nullopt;
}

// A linear search over ten exact names; an unknown name gives nothing.
std::optional<Step> step_from_name(std::string_view name) {
  static constexpr std::pair<std::string_view, Step> kNames[] = {
      {"crop", Step::Crop},           {"resize", Step::Resize},
      {"rotate", Step::Rotate},       {"flip", Step::Flip},
      {"color", Step::Color},         {"sharpen", Step::Sharpen},
      {"convert", Step::Convert},     {"metadata", Step::Metadata},
      {"watermark", Step::Watermark}, {"ai", Step::Ai}};
  for (const auto& [n, s] : kNames)
    if (n == name) return s;
  return std::nullopt;
}

namespace {
// True when any value differs from its neutral one (saturation 0, gamma 1, exposure 0). The floats
// are compared exactly, so 1.0001 for gamma already needs the pass.
bool colour_pass_needed(const Pipeline& p) { return p.saturation != 0.0f || p.gamma != 1.0f || p.exposure != 0.0f; }
bool any_flip(const Pipeline& p) { return p.flipHorizontal || p.flipVertical; }
}  // namespace

// Rotate counts as active for a flip alone, because rotate_step ends in flip_step. Convert and
// Metadata never change pixels here; convert is judged by convert_round_trip instead.
bool step_active(Step step, const Pipeline& p) {
  switch (step) {
    case Step::Crop:
      return p.crop;
    case Step::Resize:
      return p.resize;
    case Step::Rotate:
      return p.rotation != 0 || any_flip(p);
    case Step::Flip:
      return any_flip(p);
    case Step::Color:
      return p.brightness != 0 || p.contrast != 0.0f || colour_pass_needed(p);
    case Step::Sharpen:
      return p.sharpen > 0.0f;
    case Step::Convert:
    case Step::Metadata:
      return false;
    case Step::Watermark:
      return !p.watermarkPath.empty();
    case Step::Ai:
      return p.aiMarker;
  }
  return false;
}

// A convert at `at` changes pixels only when p.convert is set and a later, known step is active,
// since its encode losses then feed that step. For example, with resize on, "convert,resize" gives
// true, while a convert last in the order gives false. Unknown names are skipped.
bool convert_round_trip(const std::vector<std::string>& order, size_t at, const Pipeline& p) {
  if (!p.convert) return false;
  for (size_t j = at + 1; j < order.size(); ++j) {
    const std::optional<Step> s = step_from_name(order[j]);
    if (s && step_active(*s, p)) return true;
  }
  return false;
}

Result<Image> crop_step(Image image, const Pipeline& p) {
  // An empty image is returned as it is, before crop_window can divide by a zero height.
  if (!p.crop || image.empty()) return image;
  const CropWindow w = crop_window(image.width(), image.height(), p.cropRatio, p.cropX, p.cropY);
  // A window covering the whole image returns the image untouched rather than copying it.
  if (w.x == 0 && w.y == 0 && w.width == image.width() && w.height == image.height()) return image;
  return crop(image, w.x, w.y, w.width, w.height);
}

Image flip_step(Image image, const Pipeline& p) {
  // Horizontal before vertical; the two flips together are a half turn.
  if (p.flipHorizontal) image = flip_horizontal(image);
  if (p.flipVertical) image = flip_vertical(image);
  return image;
}

Image rotate_step(Image image, const Pipeline& p) {
  // The rotation is given in quarter turns, so 270 becomes 3; the flips follow the turn.
  if (p.rotation != 0) image = rotate_quarter(image, p.rotation / 90);
  return flip_step(std::move(image), p);
}

Image color_step(Image image, const Pipeline& p) {
  // The order is brightness, then contrast, then the combined saturation, exposure and gamma pass,
  // each only when it is not neutral.
  if (p.brightness != 0) image = brighten(std::move(image), p.brightness);
  if (p.contrast != 0.0f) image = adjust_contrast(std::move(image), p.contrast);
  if (colour_pass_needed(p)) image = colour_pass(std::move(image), p.saturation, p.exposure, p.gamma);
  return image;
}

Image sharpen_step(Image image, const Pipeline& p) {
  // Written negated so that a NaN strength skips sharpening.
  if (!(p.sharpen > 0.0f)) return image;
  return unsharpen(std::move(image), p.sharpen, p.sharpenThreshold);
}

Result<Image> convert_step(Image image, const Pipeline& p) {
  const std::optional<ImageFormat> format = format_from_pipeline_name(p.format);
  if (!format) return quarvel::fail("Nieobsługiwany format");
  MemorySink sink;
  // The image is encoded into memory at the pipeline's quality and decoded back, so later steps
  // see that format's losses.
  QV_CHECK(encode(image, sink, *format, p.quality));
  return decode_bytes(sink.bytes());
}

Result<Image> watermark_step(Image image, const Pipeline& p) {
  if (p.watermarkPath.empty()) return image;
  // Only the allocation is limited: a wide watermark file still loads.
  QV_TRY(mark, decode_mark_file(p.watermarkPath, DecodeLimits{std::nullopt, std::nullopt, kMarkMaxAlloc}));
  return overlay_mark(std::move(image), std::move(mark), p.watermarkX, p.watermarkY, p.watermarkScale,
                      p.watermarkOpacity);
}

Result<Image> ai_step(Image image, const Pipeline& p) {
  if (!p.aiMarker) return image;
  Image mark;
  if (p.aiMarkerPath.empty()) {
    // Without a path, the built-in badge is used, so no file is read.
    mark = ai_badge();
  } else {
    QV_TRY(m, read_mark(p.aiMarkerPath));
    mark = std::move(m);
  }
  return overlay_mark(std::move(image), std::move(mark), p.aiX, p.aiY, p.aiScale, p.aiOpacity);
}

}  // namespace chain

CropWindow crop_window(uint32_t width, uint32_t height, float ratio, float x, float y) {
  CropWindow w;
  // The crop takes the full side on the axis that is too short for `ratio`. For 4000x3000 with
  // ratio 1, own is 1.333 > 1, so the height stays 3000 and the width becomes 3000.
  const float own = float(width) / float(height);
  if (own > ratio) {
    w.height = height;
    w.width = std::max<uint32_t>(1, std::min(width, round_u32(float(height) * ratio)));
  } else {
    w.width = width;
    w.height = std::max<uint32_t>(1, std::min(height, round_u32(float(width) / ratio)));
  }
  // The offset is a fraction of the leftover space: for x 0.5, (4000-3000)*0.5 = 500.
  w.x = round_u32(float(width - w.width) * x);
  w.y = round_u32(float(height - w.height) * y);
  return w;
}

Result<Image> resize_step(Image image, const Pipeline& p) {
  if (!p.resize) return image;
  uint32_t bw, bh;
  if (p.allowUpscale) {
    bw = p.maxWidth, bh = p.maxHeight;
  } else {
    // Without upscaling, an image already inside the box is returned before any check. Otherwise
    // the box is clipped to the image, so no side grows.
    if (image.width() <= p.maxWidth && image.height() <= p.maxHeight) return image;
    bw = std::min(image.width(), p.maxWidth), bh = std::min(image.height(), p.maxHeight);
  }
  // This check comes after that early return, so the size of the box matters only when a resize
  // will actually happen.
  if (uint64_t(p.maxWidth) * p.maxHeight > 32000000ull) return quarvel::fail("Resize exceeds 32 megapixels");
  const Filter filter = chain::filter_from_name(p.interpolation).value_or(Filter::Lanczos3);
  const bool same_box = image.width() == bw && image.height() == bh;
  // "contain" keeps the aspect ratio within the box and returns the image unchanged when fit_size
  // gives its own size.
  if (p.resizeFit == "contain") {
    const Size s = fit_size(image.width(), image.height(), bw, bh);
    if (s.width == image.width() && s.height == image.height()) return image;
    return resize_exact(image, s.width, s.height, filter);
  }
  // "cover" and "stretch" both skip the resize when the image already matches the box exactly.
  if (p.resizeFit == "cover") return same_box ? std::move(image) : resize_fill(image, bw, bh, filter);
  if (p.resizeFit == "stretch") return same_box ? std::move(image) : resize_exact(image, bw, bh, filter);
  // Any other mode name fails, including one that differs only in case.
  return quarvel::fail("Invalid resize mode");
}

}  // namespace quarvel_core
