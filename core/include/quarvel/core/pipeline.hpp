#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "quarvel/core/runtime_options.hpp"

namespace quarvel_core {

// Fresh defaults for operationOrder, resizeFit and interpolation.
std::vector<std::string> default_order();
std::string contain();
std::string lanczos();

// One job's processing settings: 46 fields, the first eight required. Declared
// order is the key order of the text writer and the element order of the
// positional form. Floats are single precision, defaults the nearest f32 values.
struct Pipeline {
  std::string format;
  uint8_t quality = 0;
  uint32_t maxWidth = 0;
  uint32_t maxHeight = 0;
  bool resize = false;
  bool crop = false;
  std::string output;
  uint64_t workers = 0;
  bool overwrite = false;
  bool deleteOriginal = false;
  bool convert = true;
  bool losslessOptimize = false;
  bool stripMetadata = false;
  std::vector<std::string> operationOrder = default_order();
  uint16_t rotation = 0;
  int32_t brightness = 0;
  float contrast = 0.0f;
  float sharpen = 0.0f;
  std::string watermarkPath;
  float watermarkOpacity = 0.5f;
  std::string filename;
  std::string presetName;
  uint64_t targetBytes = 0;
  std::vector<std::string> outputFormats;
  float watermarkX = 1.0f;
  float watermarkY = 1.0f;
  float watermarkScale = 0.15f;
  bool aiMarker = false;
  std::string aiMarkerPath;
  float aiX = 1.0f;
  float aiY = 1.0f;
  float aiScale = 0.1f;
  float aiOpacity = 0.5f;
  float cropRatio = 1.0f;
  float cropX = 0.5f;
  float cropY = 0.5f;
  bool flipHorizontal = false;
  bool flipVertical = false;
  bool allowUpscale = false;
  std::string resizeFit = contain();
  std::string interpolation = lanczos();
  float gamma = 1.0f;
  float saturation = 0.0f;
  float exposure = 0.0f;
  int32_t sharpenThreshold = 1;
  std::optional<RuntimeOptions> runtime;

  static constexpr size_t kFieldCount = 46;
  static constexpr size_t kRequiredCount = 8;

  // Readers: a whole JSON text (only whitespace may surround it), the value at
  // the reader's current position (the request line's member), or a JSON value.
  static Result<Pipeline> from_text(std::string_view text);
  static Result<Pipeline> read(quarvel::json::TextReader& reader);
  static Result<Pipeline> from_value(const nlohmann::json& value);
  // A front-end command's argument `pipeline` out of the command's arguments:
  // "invalid args `pipeline` for command `{cmd}`: {reason}".
  static Result<Pipeline> from_command(const nlohmann::json& args, std::string_view command);

  void write(quarvel::json::TextWriter& writer) const;
  std::string to_text() const;
  nlohmann::json to_value() const;

  // The options of this run: its own, or the defaults.
  RuntimeOptions runtime_or_default() const { return runtime.value_or(RuntimeOptions{}); }
  Pipeline clone() const { return *this; }

  bool operator==(const Pipeline&) const = default;
};

}  // namespace quarvel_core
