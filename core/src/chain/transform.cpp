// The effective pipeline and the transformation chain.
#include <string_view>
#include <vector>

#include "chain/prescale.hpp"
#include "chain/steps.hpp"
#include "codec/formats.hpp"
#include "quarvel/core/chain.hpp"

namespace quarvel_core {

Result<Pipeline> effective_pipeline(const std::string& path, const Pipeline& pipeline) {
  Pipeline copy = pipeline;
  if (copy.convert && !copy.losslessOptimize) return copy;
  QV_TRY(recognised, recognise_file(path));
  if (!recognised.format) return quarvel::fail("Nieobsługiwany format źródłowy");
  copy.format = std::string(format_pipeline_name(*recognised.format));
  copy.quality = 90;
  return copy;
}

Result<Image> run_operations(Image image, const Pipeline& p) {
  QV_CHECK(check_operation_parameters(p));
  const std::vector<std::string> fallback = p.operationOrder.empty() ? default_order() : std::vector<std::string>{};
  const std::vector<std::string>& order = p.operationOrder.empty() ? fallback : p.operationOrder;
  std::vector<std::string_view> seen;
  seen.reserve(order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    const std::string& name = order[i];
    for (std::string_view s : seen)
      if (s == name) return quarvel::fail("Operacje nie mogą się powtarzać");
    seen.push_back(name);
    const std::optional<chain::Step> step = chain::step_from_name(name);
    if (!step) return quarvel::fail("Nieznana operacja: " + name);
    using chain::Step;
    switch (*step) {
      case Step::Crop: {
        QV_TRY(out, chain::crop_step(std::move(image), p));
        image = std::move(out);
        break;
      }
      case Step::Resize: {
        QV_TRY(out, resize_step(std::move(image), p));
        image = std::move(out);
        break;
      }
      case Step::Rotate:
        image = chain::rotate_step(std::move(image), p);
        break;
      case Step::Flip:
        image = chain::flip_step(std::move(image), p);
        break;
      case Step::Color:
        image = chain::color_step(std::move(image), p);
        break;
      case Step::Sharpen:
        image = chain::sharpen_step(std::move(image), p);
        break;
      case Step::Convert: {
        // The round trip only matters to a later step that changes the pixels.
        if (!chain::convert_round_trip(order, i, p)) break;
        QV_TRY(out, chain::convert_step(std::move(image), p));
        image = std::move(out);
        break;
      }
      case Step::Metadata:
        break;
      case Step::Watermark: {
        QV_TRY(out, chain::watermark_step(std::move(image), p));
        image = std::move(out);
        break;
      }
      case Step::Ai: {
        QV_TRY(out, chain::ai_step(std::move(image), p));
        image = std::move(out);
        break;
      }
    }
  }
  return image;
}

Result<Image> transform(const std::string& path, const Pipeline& p) {
  QV_CHECK(check_box_and_quality(p));
  QV_TRY(recognised, recognise_file(path));
  const RuntimeOptions runtime = p.runtime_or_default();
  QV_CHECK(runtime.validate());
  const DecodeLimits limits = source_limits(runtime.memoryMb, p.workers);
  QV_TRY(format, decodable_format(recognised));
  std::string damage;
  if (auto small = chain::streamed_source(path, format, limits, runtime.preserveOrientation, p, &damage))
    return run_operations(std::move(*small), p);
  QV_TRY(bytes, read_file(path));
  std::optional<uint8_t> orientation;
  if (runtime.preserveOrientation) orientation = read_orientation(bytes, format);
  // A JPEG far larger than the box decodes smaller in the DCT domain and goes
  // straight to its exact output size; the steps below then find it resized.
  if (auto small = chain::prescaled_source(bytes, format, limits, orientation, p))
    return run_operations(std::move(*small), p);
  // A turned one decodes straight into its turned image, never held twice.
  if (orientation) {
    if (auto turned = chain::decode_turned(bytes, format, limits, *orientation)) {
      bytes = Bytes();
      return run_operations(std::move(*turned), p);
    }
  }
  Result<Image> whole = decode(bytes, format, limits);
  // A source too large to decode whole that the row road already found damaged
  // fails with that damage: the memory text would send the user to a setting
  // that cannot help.
  if (!whole && !damage.empty() && whole.error() == codec::kMemoryLimitText) return quarvel::fail(damage);
  QV_TRY(decoded, std::move(whole));
  bytes = Bytes();  // the encoded source is no longer needed
  Image image = std::move(decoded);
  if (orientation) image = apply_orientation(std::move(image), *orientation);
  return run_operations(std::move(image), p);
}

}  // namespace quarvel_core
