#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "quarvel/base/result.hpp"

namespace quarvel::json {
class TextReader;
class TextWriter;
}  // namespace quarvel::json

namespace quarvel_core {

using quarvel::Result;
using quarvel::Status;

// The options of one run. Every field has a default; declared order is the key
// order of the text writer and the element order of the positional form.
struct RuntimeOptions {
  std::string processingMode = "auto";
  uint64_t counterOffset = 0;
  std::string inputRoot;
  std::string priority = "normal";
  std::string watchId;
  std::string notificationPolicy = "all";
  uint64_t cpuThreads = 0;
  uint8_t cpuLimit = 100;
  uint64_t memoryMb = 0;
  bool stopOnError = false;
  uint8_t retries = 0;
  bool preserveOrientation = true;
  bool preserveColorProfile = false;
  bool copyTimestamps = false;
  std::string collision = "suffix";
  bool createDirectories = true;
  bool preserveFolders = false;
  std::string metadata = "none";

  static constexpr size_t kFieldCount = 18;

  // Fails with "Invalid runtime settings" when any value is outside its range.
  Status validate() const;

  // Readers: a whole JSON text (whitespace around allowed), the value at the
  // reader's position, or a JSON value (errors then carry no position).
  static Result<RuntimeOptions> from_text(std::string_view text);
  static Result<RuntimeOptions> read(quarvel::json::TextReader& reader);
  static Result<RuntimeOptions> from_value(const nlohmann::json& value);

  // Compact text in declared order / a JSON value with sorted keys.
  void write(quarvel::json::TextWriter& writer) const;
  std::string to_text() const;
  nlohmann::json to_value() const;

  bool operator==(const RuntimeOptions&) const = default;
};

}  // namespace quarvel_core
