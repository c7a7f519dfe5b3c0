#pragma once
// Saved values for the page and the import of picked images into the queue.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.hpp"
#include "quarvel/base/result.hpp"
#include "storage/storage.hpp"

namespace quarvel::commands {

inline constexpr std::string_view kLastInputDirectory = "lastInputDirectory";

// The stored value of a key, or null when it has no row.
Result<nlohmann::json> load_value(Storage& storage, std::string_view key);
// Stores any value under any key as sent. Only `preferences` is validated
// first; its logging level is applied before the store is written.
Status save_value(Storage& storage, std::string_view key, const nlohmann::json& value,
                  const std::function<void(const nlohmann::json&)>& apply_log_level);

// The folder an import remembers for the first picked path: that path when it
// is an existing folder (links followed), else its parent (parent_of).
std::optional<std::string> input_folder_of(const std::vector<std::string>& paths);

// Remembers the first path's folder (a store failure does not stop the import),
// then runs `scan` over every path and answers the entries as a JSON array.
Answer import_images(Storage& storage, std::vector<std::string> paths,
                     const std::function<Result<std::vector<quarvel_core::Entry>>(std::vector<std::string>)>& scan);

}  // namespace quarvel::commands
