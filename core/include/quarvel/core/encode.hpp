#pragma once
// Encoding an output file: the target-size search, the export with the source's
// metadata carried by the run's policy, and the codec self-test.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "quarvel/core/codec.hpp"
#include "quarvel/core/pipeline.hpp"

namespace quarvel_core {

// Limit of the target size when nothing is carried: 1 GiB.
inline constexpr uint64_t kMaxTargetBytes = 1073741824ull;

// The plain encoding at `quality` (target 0), or the JPEG whose quality is the
// highest at or below `quality` whose length fits `target_bytes`.
Result<Bytes> encode_target(const Image& image, ImageFormat format, uint8_t quality, uint64_t target_bytes);

// The bytes of one output file: the source's ICC profile and EXIF block carried
// by the run's options (metadata, preserveColorProfile, preserveOrientation), at the
// pipeline's quality and target size. `source_path` is read again only when
// something may be carried.
Result<Bytes> encode_export(const Image& image, ImageFormat format, const Pipeline& pipeline,
                            const std::string& source_path);

// Encodes and decodes an 8x8 black image in each output format:
// {"codecs":["Jpeg","Png","WebP","Tiff"],"ok":true} or the failing codec's text.
Result<nlohmann::json> codec_self_test();

}  // namespace quarvel_core
