/*
 * Reads and writes the page's saved values through Storage and runs the import of picked images.
 * Values are stored under any key as sent. Only the preferences key is validated, and its log
 * level is applied before the write. An import first records a folder derived from the first path,
 * then hands every path to the caller's scan.
 */
#include "commands/values.hpp"

#include <sys/stat.h>

#include "commands/processing.hpp"
#include "preferences/preferences.hpp"
#include "quarvel/base/utf8.hpp"

namespace quarvel::commands {

Result<nlohmann::json> load_value(Storage& storage, std::string_view key) {
  QV_TRY(value, storage.get(key));
  // A key with no row comes back as JSON null, the same as a value stored as null.
  return value ? std::move(*value) : nlohmann::json();
}

Status save_value(Storage& storage, std::string_view key, const nlohmann::json& value,
                  const std::function<void(const nlohmann::json&)>& apply_log_level) {
  if (key == preferences::kSavedValueKey) {
    QV_CHECK(preferences::validate(value));
    // The log level is applied before the store write, so it takes effect even if the write then
    // fails.
    if (apply_log_level) apply_log_level(value);
  }
  return storage.set(key, value);
}

std::optional<std::string> input_folder_of(const std::vector<std::string>& paths) {
  if (paths.empty()) return std::nullopt;
  const std::string& first = paths.front();
  struct stat st {};
  // An empty first path skips stat. A path that stat cannot read, or that is not a folder, falls
  // back to parent_of.
  if (!first.empty() && ::stat(first.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return first;
  return parent_of(first);
}

Answer import_images(Storage& storage, std::vector<std::string> paths,
                     const std::function<Result<std::vector<quarvel_core::Entry>>(std::vector<std::string>)>& scan) {
  if (auto folder = input_folder_of(paths)) {
    // The import goes on whether or not the folder could be remembered.
    (void)storage.set(kLastInputDirectory, nlohmann::json(utf8_lossy(*folder)));
  }
  QV_TRY(entries, scan(std::move(paths)));
  return quarvel_core::entries_to_text(entries);
}

}  // namespace quarvel::commands
