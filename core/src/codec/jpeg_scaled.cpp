// Scaled JPEG decoding through jpeglib's scale_num/scale_denom (the decode itself
// is the ordinary JPEG decoder's).
#include "codec/jpeg_scaled.hpp"

#include <algorithm>

namespace quarvel_core::codec {

unsigned jpeg_scale_for(uint32_t width, uint32_t height, uint32_t target_width, uint32_t target_height) {
  if (target_width == 0 || target_height == 0) return 1;
  double factor = std::min(double(width) / target_width, double(height) / target_height);
  for (unsigned d : {8u, 4u, 2u})
    if (factor >= 2.0 * d) return d;
  return 1;
}

Result<Image> jpeg_decode_scaled(Span bytes, const DecodeLimits& limits, unsigned denominator) {
  if (denominator != 2 && denominator != 4 && denominator != 8) denominator = 1;
  return jpeg_decode_at(bytes, limits, denominator);
}

}  // namespace quarvel_core::codec
