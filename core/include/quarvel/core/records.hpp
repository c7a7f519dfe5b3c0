#pragma once
// Result and analysis records. Written as compact JSON with every key in declared
// order (absent text as null, empty list as []); ResultEntry and ImageDetails are
// also read.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "quarvel/base/result.hpp"

namespace quarvel::json {
class TextReader;
class TextWriter;
}  // namespace quarvel::json

namespace quarvel_core {

using quarvel::Result;

// The result of one input: a start entry (no output, no error, size 0) and a final one.
struct ResultEntry {
  std::string path;
  std::optional<std::string> output;
  uint64_t size = 0;
  std::optional<std::string> error;
  std::vector<std::string> outputs;

  static Result<ResultEntry> from_text(std::string_view text);
  static Result<ResultEntry> read(quarvel::json::TextReader& reader);
  static Result<ResultEntry> from_value(const nlohmann::json& value);
  void write(quarvel::json::TextWriter& writer) const;
  std::string to_text() const;
  bool operator==(const ResultEntry&) const = default;
};

// One scanned input.
struct Entry {
  std::string path;
  std::string name;
  std::string format;  // "Png", "Jpeg", "WebP", "Tiff"
  uint64_t size = 0;
  uint32_t width = 0;
  uint32_t height = 0;

  void write(quarvel::json::TextWriter& writer) const;
  std::string to_text() const;
  bool operator==(const Entry&) const = default;
};

// A list of entries as a JSON array, in list order.
std::string entries_to_text(const std::vector<Entry>& entries);

// The inspection of one image.
struct ImageDetails {
  std::string preview;  // PNG data URL
  std::string format;
  uint32_t width = 0;
  uint32_t height = 0;
  std::string color;  // "L8" ... "Rgba32F"
  std::vector<std::pair<std::string, std::string>> metadata;

  static Result<ImageDetails> from_text(std::string_view text);
  static Result<ImageDetails> read(quarvel::json::TextReader& reader);
  static Result<ImageDetails> from_value(const nlohmann::json& value);
  void write(quarvel::json::TextWriter& writer) const;
  std::string to_text() const;
  bool operator==(const ImageDetails&) const = default;
};

// A before-and-after rendering.
struct Comparison {
  std::string before;  // PNG data URLs
  std::string after;
  uint64_t outputSize = 0;
  std::string format;
  uint32_t width = 0;
  uint32_t height = 0;

  void write(quarvel::json::TextWriter& writer) const;
  std::string to_text() const;
  bool operator==(const Comparison&) const = default;
};

}  // namespace quarvel_core
