#include "chain/prescale.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

#include "chain/steps.hpp"
#include "codec/jpeg_scaled.hpp"
#include "ops/band_resize.hpp"
#include "quarvel/core/ops.hpp"

namespace quarvel_core::chain {

namespace {

// True when the order is valid and nothing before its resize changes pixels,
// so resizing first is what the chain does anyway. A convert step before it
// does change them: its round trip runs at full size, the resize being active.
bool resize_comes_first(const Pipeline& p) {
  const std::vector<std::string> order = p.operationOrder.empty() ? default_order() : p.operationOrder;
  std::vector<std::string_view> seen;
  bool resize_seen = false;
  for (size_t i = 0; i < order.size(); ++i) {
    const std::string& name = order[i];
    for (auto s : seen)
      if (s == name) return false;
    seen.push_back(name);
    auto step = step_from_name(name);
    if (!step) return false;
    if (*step == Step::Resize) {
      resize_seen = true;
    } else if (!resize_seen) {
      const bool changes = *step == Step::Convert ? convert_round_trip(order, i, p) : step_active(*step, p);
      if (changes) return false;
    }
  }
  return resize_seen;
}

// The decoder's rows straight into a band consumer, made by `make` once the
// size and layout are known: the resampler (a turned or mirrored source resized
// in its own orientation and the small result turned), or the turn alone.
// `holds` gives what that consumer will hold, which the decoder judges.
template <class Band, class Make, class Holds>
class BandSink final : public codec::RowSink {
 public:
  BandSink(Make make, Holds holds) : make_(std::move(make)), holds_(std::move(holds)) {}

  uint64_t holds(uint32_t w, uint32_t h, PixelLayout layout) const noexcept override { return holds_(w, h, layout); }

  bool begin(uint32_t w, uint32_t h, PixelLayout layout) noexcept override {
    try {
      band_ = make_(w, h, layout);
    } catch (...) {
      return false;
    }
    return band_.has_value();
  }
  uint8_t* row(uint32_t y) noexcept override { return band_->row(y); }
  void ready(uint32_t rows) noexcept override { band_->ready(rows); }

  // Whether the decoder got as far as the rows: a failure after this is the
  // source's own damage, not a road that does not apply.
  bool began() const { return band_.has_value(); }

  std::optional<Image> take() {
    if (!band_ || !band_->complete()) return std::nullopt;
    return band_->take();
  }

 private:
  Make make_;
  Holds holds_;
  std::optional<Band> band_;
};

auto resize_sink(Size target, Filter filter, uint8_t orientation) {
  auto make = [=](uint32_t w, uint32_t h, PixelLayout layout) {
    return detail::BandResize::make(w, h, layout, target.width, target.height, filter, orientation);
  };
  auto holds = [=](uint32_t w, uint32_t h, PixelLayout layout) {
    return detail::BandResize::bytes_for(w, h, layout, target.width, target.height, filter, orientation);
  };
  return BandSink<detail::BandResize, decltype(make), decltype(holds)>(make, holds);
}

auto turn_sink(uint8_t orientation) {
  auto make = [=](uint32_t w, uint32_t h, PixelLayout layout) {
    return std::optional<detail::BandTurn>(std::in_place, w, h, layout, orientation);
  };
  auto holds = [](uint32_t w, uint32_t h, PixelLayout layout) { return detail::BandTurn::bytes_for(w, h, layout); };
  return BandSink<detail::BandTurn, decltype(make), decltype(holds)>(make, holds);
}

// Decoded and resized in one pass, holding only the rows the resize still needs;
// the pixels are those of a whole decode at 1/d, turned, resized with resize_exact.
std::optional<Image> decode_resized(std::span<const uint8_t> bytes, const DecodeLimits& limits, unsigned d, Size target,
                                    Filter filter, uint8_t orientation) {
  auto sink = resize_sink(target, filter, orientation);
  if (!codec::jpeg_decode_rows(bytes, limits, d, sink)) return std::nullopt;
  return sink.take();
}

// The size of the source as the chain sees it, after its orientation.
Size turned_size(uint32_t w, uint32_t h, uint8_t orientation) {
  return orientation >= 5 && orientation <= 8 ? Size{h, w} : Size{w, h};
}

}  // namespace

namespace {

// The filter when the pipeline lets a JPEG be resized as it is decoded.
std::optional<Filter> shortcut_filter(const Pipeline& p) {
  if (!p.resize || p.allowUpscale || p.resizeFit != "contain") return std::nullopt;
  const auto filter = filter_from_name(p.interpolation);
  if (!filter || *filter == Filter::Nearest) return std::nullopt;
  // The chain's own checks must not be skipped by a resize done early.
  if (uint64_t(p.maxWidth) * p.maxHeight > 32000000ull || !check_operation_parameters(p)) return std::nullopt;
  if (!resize_comes_first(p)) return std::nullopt;
  return filter;
}

// The size the full path gives for a source of this size (after its turn): fit
// into the box clipped to the source; nothing when the source already fits.
std::optional<Size> shortcut_target(uint32_t w, uint32_t h, const Pipeline& p) {
  if (w <= p.maxWidth && h <= p.maxHeight) return std::nullopt;
  return fit_size(w, h, std::min(w, p.maxWidth), std::min(h, p.maxHeight));
}

}  // namespace

std::optional<Size> webp_scaled_size(uint32_t width, uint32_t height, Size target) {
  // Twice the target on both sides: libwebp's area average then leaves the
  // final filter a shrink of two or more, as the JPEG road's DCT scaling does.
  // The side with the larger ratio is exactly twice its target, the other
  // rounded up.
  const uint64_t w = width, h = height, tw = target.width, th = target.height;
  uint64_t dw = 2 * tw, dh = 2 * th;
  if (tw * h >= th * w)
    dh = (dw * h + w - 1) / w;
  else
    dw = (dh * w + h - 1) / h;
  // Worth a second filter only where it at least halves both sides.
  if (dw == 0 || dh == 0 || 2 * dw > w || 2 * dh > h) return std::nullopt;
  return Size{uint32_t(dw), uint32_t(dh)};
}

namespace {

// A still WebP far larger than the box, decoded smaller by libwebp, turned,
// then resized to the full path's size.
std::optional<Image> webp_prescaled(std::span<const uint8_t> bytes, const DecodeLimits& limits,
                                    std::optional<uint8_t> orientation, Filter filter, const Pipeline& p) {
  auto header = read_header_bytes(bytes, ImageFormat::WebP);
  if (!header) return std::nullopt;
  const bool turned = orientation && *orientation >= 5 && *orientation <= 8;
  uint32_t w = header->width, h = header->height;
  if (turned) std::swap(w, h);
  const auto target = shortcut_target(w, h, p);
  if (!target) return std::nullopt;
  auto decoded = webp_scaled_size(w, h, *target);
  if (!decoded) return std::nullopt;
  if (turned) std::swap(decoded->width, decoded->height);
  auto image = codec::webp_decode_scaled(bytes, limits, decoded->width, decoded->height);
  if (!image) return std::nullopt;
  Image upright = orientation ? apply_orientation(std::move(*image), *orientation) : std::move(*image);
  return resize_exact(upright, target->width, target->height, filter);
}

}  // namespace

std::optional<Image> prescaled_source(std::span<const uint8_t> bytes, ImageFormat format, const DecodeLimits& limits,
                                      std::optional<uint8_t> orientation, const Pipeline& p) {
  if (format != ImageFormat::Jpeg && format != ImageFormat::WebP) return std::nullopt;
  const auto filter = shortcut_filter(p);
  if (!filter) return std::nullopt;
  if (format == ImageFormat::WebP) return webp_prescaled(bytes, limits, orientation, *filter, p);
  auto header = read_header_bytes(bytes, format);
  if (!header) return std::nullopt;
  const uint8_t turn = orientation.value_or(1);
  const Size turned = turned_size(header->width, header->height, turn);
  const auto target = shortcut_target(turned.width, turned.height, p);
  if (!target) return std::nullopt;
  const unsigned d = codec::jpeg_scale_for(turned.width, turned.height, target->width, target->height);
  return decode_resized(bytes, limits, d, *target, *filter, turn);
}

std::optional<Image> streamed_source(const std::string& path, ImageFormat format, const DecodeLimits& limits,
                                     bool preserve_orientation, const Pipeline& p, std::string* damage) {
  const bool jpeg = format == ImageFormat::Jpeg;
  if (!jpeg && format != ImageFormat::Png) return std::nullopt;
  const auto filter = shortcut_filter(p);
  if (!filter) return std::nullopt;
  auto file = codec::open_input(path);
  if (!file) return std::nullopt;
  const codec::FileReader reader(file->fd(), file->size());
  uint8_t turn = 1;
  if (preserve_orientation) {
    std::optional<uint8_t> orientation;
    if (jpeg) {
      // The orientation lives before the first scan: only those bytes are read for it.
      const auto end = codec::jpeg_header_end(reader);
      if (!end) return std::nullopt;
      Bytes head(static_cast<size_t>(*end));
      if (!reader.read(0, head.data(), head.size())) return std::nullopt;
      orientation = read_orientation(head, ImageFormat::Jpeg);
    } else {
      orientation = codec::png_orientation(reader);
    }
    turn = orientation.value_or(1);
  }
  auto header = jpeg ? codec::jpeg_header(reader) : codec::png_header(reader);
  if (!header) return std::nullopt;
  const Size turned = turned_size(header->width, header->height, turn);
  const auto target = shortcut_target(turned.width, turned.height, p);
  if (!target) return std::nullopt;
  auto sink = resize_sink(*target, *filter, turn);
  const Status decoded =
      jpeg ? codec::jpeg_decode_rows(reader, limits,
                                     codec::jpeg_scale_for(turned.width, turned.height, target->width, target->height),
                                     sink)
           : codec::png_decode_rows(reader, limits, sink);
  if (!decoded) {
    if (damage && sink.began()) *damage = decoded.error();
    return std::nullopt;
  }
  return sink.take();
}

std::optional<Image> decode_turned(std::span<const uint8_t> bytes, ImageFormat format, const DecodeLimits& limits,
                                   uint8_t orientation) {
  if (orientation < 2 || orientation > 8) return std::nullopt;
  auto sink = turn_sink(orientation);
  if (format == ImageFormat::Jpeg) {
    if (!codec::jpeg_decode_rows(bytes, limits, 1, sink)) return std::nullopt;
  } else if (format != ImageFormat::Png || !codec::png_decode_rows(codec::SpanReader(bytes), limits, sink)) {
    return std::nullopt;
  }
  return sink.take();
}

}  // namespace quarvel_core::chain
