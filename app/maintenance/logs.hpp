#pragma once
// The application's links to the desktop around it: the tail of the newest log
// file, opening a folder in the file manager, and opening the vendor's pages.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "context/folders.hpp"
#include "context/logger.hpp"
#include "quarvel/base/result.hpp"

namespace quarvel::context {
class App;
class Opener;
}

namespace quarvel::maintenance {

inline constexpr size_t kLogTailBytes = 64000;
inline constexpr const char* kMissingFolder = "Missing folder";
inline constexpr const char* kFolderDoesNotExist = "Folder does not exist";
inline constexpr const char* kUnsupportedLink = "Unsupported application link";

// The newest file with the extension "log" in the folder (by its own
// modification time, unreadable times first, ties to the one listed last), or
// nothing when there is none.
Result<std::optional<std::string>> newest_log_file(const std::string& folder);
// At most the last kLogTailBytes of a file, invalid UTF-8 replaced by U+FFFD.
Result<std::string> read_tail(const std::string& file);
// The tail of the newest log in the folder; the empty text when there is none.
Result<std::string> read_logs_in(const std::string& folder);

// The log level the record's `logLevel` selects, and making it the running one
// (at start-up and whenever the preferences are saved).
context::LogLevel log_level(const nlohmann::json& record);
void apply_log_level(const nlohmann::json& record);

// The vendor page of a link kind: website, product, terms or privacy.
Result<std::string> app_link(std::string_view kind);

// The command bodies. The folder handed to the opener is made absolute, so a
// name from the page that starts with a dash cannot read as an option.
Result<std::string> read_application_logs(const context::GetEnv& env = context::process_env);
Status open_local_folder(context::Opener& opener, const std::optional<std::string>& path,
                         const std::optional<std::string>& kind, const context::GetEnv& env = context::process_env);
Status open_app_link(context::Opener& opener, std::string_view kind);

Result<std::string> read_application_logs(const context::App& app);
Status open_local_folder(const context::App& app, const std::optional<std::string>& path,
                         const std::optional<std::string>& kind);
Status open_app_link(const context::App& app, std::string_view kind);

}  // namespace quarvel::maintenance
