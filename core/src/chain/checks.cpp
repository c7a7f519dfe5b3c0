// The parameter checks of the chain: refused, never clamped, one text per group.
#include <algorithm>

#include "chain/steps.hpp"
#include "quarvel/core/chain.hpp"

namespace quarvel_core {
namespace {

// Written so that NaN fails; the bounds are finite, so infinities fail too.
bool within(float v, float lo, float hi) { return v >= lo && v <= hi; }

}  // namespace

// Out-of-range values are refused, not clamped: a zero side or a quality of 0 or 101 fails.
Status check_box_and_quality(const Pipeline& p) {
  if (p.maxWidth == 0 || p.maxHeight == 0 || p.quality < 1 || p.quality > 100)
    return quarvel::fail("Nieprawidłowe parametry");
  return {};
}

Status check_operation_parameters(const Pipeline& p) {
  // Rotation must be an exact quarter turn, so 45 fails. Brightness is compared directly, while
  // the float fields go through within so that NaN fails.
  const bool group1 = (p.rotation == 0 || p.rotation == 90 || p.rotation == 180 || p.rotation == 270) &&
                      p.brightness >= -100 && p.brightness <= 100 && within(p.contrast, -100.0f, 100.0f) &&
                      within(p.sharpen, 0.0f, 5.0f) && within(p.watermarkOpacity, 0.0f, 1.0f);
  // Groups are checked in order and only the first failing group's text is returned: rotation 45
  // together with watermarkX 2 reports this group only.
  if (!group1) return quarvel::fail("Nieprawidłowe parametry operacji");
  // Every position is a fraction of the free space, so 0..1 inclusive.
  const bool group2 = within(p.watermarkX, 0.0f, 1.0f) && within(p.watermarkY, 0.0f, 1.0f) &&
                      within(p.aiX, 0.0f, 1.0f) && within(p.aiY, 0.0f, 1.0f) && within(p.aiOpacity, 0.0f, 1.0f) &&
                      within(p.cropX, 0.0f, 1.0f) && within(p.cropY, 0.0f, 1.0f);
  if (!group2) return quarvel::fail("Invalid position or opacity");
  // The lower bounds of the ratio, gamma and scales keep later divisions and sizes away from zero.
  const bool group3 = within(p.cropRatio, 0.01f, 100.0f) && within(p.gamma, 0.1f, 3.0f) &&
                      within(p.saturation, -100.0f, 100.0f) && within(p.exposure, -5.0f, 5.0f) &&
                      within(p.watermarkScale, 0.01f, 1.0f) && within(p.aiScale, 0.01f, 1.0f) &&
                      p.sharpenThreshold >= 0 && p.sharpenThreshold <= 255;
  if (!group3) return quarvel::fail("Invalid operation settings");
  // Only the four names filter_from_name knows pass.
  if (!chain::filter_from_name(p.interpolation)) return quarvel::fail("Invalid interpolation");
  return {};
}

// Both sides are always capped at kMaxSourceSide; only the allocation cap depends on the budget.
DecodeLimits source_limits(uint64_t memory_mb, uint64_t workers) {
  DecodeLimits l;
  l.max_width = kMaxSourceSide;
  l.max_height = kMaxSourceSide;
  if (memory_mb == 0) {
    // With no budget set, the cap is 536870912 bytes, which is 512 MiB.
    l.max_alloc = 536870912ull;
  } else {
    // The product is widened to 128 bits so that a large memory_mb cannot overflow, and workers 0
    // counts as 1. For example, 2048 MB over 4 workers gives a share of 536870912 bytes.
    const unsigned __int128 share = (unsigned __int128)memory_mb * 1048576u / std::max<uint64_t>(workers, 1);
    const unsigned __int128 quarter = share / 4;
    // A quarter of the share is used, floored at 1 MiB and saturated at UINT64_MAX. Tracing the
    // numbers: 2048 MB over 4 workers gives 134217728, while 1 MB over 8 workers gives 32768,
    // which rises to 1048576.
    l.max_alloc = quarter < 1048576u ? 1048576ull : quarter > UINT64_MAX ? UINT64_MAX : uint64_t(quarter);
  }
  return l;
}

}  // namespace quarvel_core
