#pragma once
// One watched source folder: its record, the record's JSON forms and the check
// that every record passes before it is stored or watched.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quarvel/base/result.hpp"
#include "quarvel/core/pipeline.hpp"

namespace quarvel::watch {

// The pipeline a record gets when it has none: the engine's reader over the
// eight required keys (webp, quality 82, 1920×1920, resize, no crop, automatic
// workers, no output); every other key at the pipeline's own default.
quarvel_core::Pipeline default_pipeline();

// Field order is the JSON key order and the element order of the positional
// form. Default-constructed, the record holds the defaults that a reader gives
// every missing key. `detection` and `notifications` stay free texts here; only
// `valid` restricts them.
struct WatchFolder {
  std::string id;
  std::string folder;
  bool enabled = false;
  quarvel_core::Pipeline pipeline = default_pipeline();
  bool includeSubfolders = false;
  std::string detection = "events";
  uint64_t pollingInterval = 30;
  uint64_t stabilityDelay = 3;
  bool processExisting = false;
  bool processModified = false;
  bool continueOnError = true;
  std::string notifications = "errors";
  std::string preset;

  static constexpr size_t kFieldCount = 13;

  // All thirteen keys, the pipeline in its own object form.
  nlohmann::json serialize() const;
  // An object (keys in any order, unknown keys ignored, missing keys at their
  // defaults) or an array of at most thirteen values by position; anything else
  // fails with the reader's "invalid type" text. Read in place: the value is
  // left as it is, so stored lists and command arguments share this reader.
  static Result<WatchFolder> deserialize(const nlohmann::json& value);

  bool operator==(const WatchFolder&) const = default;
};

// A list of records as a JSON array in list order (the saved value `watchFolders`).
nlohmann::json serialize_list(const std::vector<WatchFolder>& folders);
// A JSON array of records; the first element that fails fails the whole list
// with its text, and a value that is not an array is refused.
Result<std::vector<WatchFolder>> deserialize_list(const nlohmann::json& value);

// Refusal texts of `valid`.
inline constexpr const char* kInvalidIdentifier = "Invalid watch folder identifier";
inline constexpr const char* kInvalidSettings = "Invalid automation settings";
inline constexpr const char* kSelectSourceFolder = "Select a source folder";
inline constexpr const char* kPreserveOriginals = "Automatic jobs preserve originals and create unique outputs";
inline constexpr const char* kAbsoluteOutput = "Choose an absolute output folder";
inline constexpr const char* kSeparateFolders = "Choose separate, non-nested input and output folders";

// Whether a record may be stored and watched; the first failing check's text
// otherwise (a fixed text above, or the OS error of resolving or creating a
// folder). Creates the output folder with its missing parents, and leaves it
// behind even when a later check refuses the record.
Status valid(const WatchFolder& folder);

}  // namespace quarvel::watch
