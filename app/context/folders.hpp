#pragma once
// The application's own folders, named after its identifier under the desktop's
// base folders (XDG base directory rules). Pure functions over an environment
// lookup, so callers and tests can hand in any environment.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "quarvel/base/result.hpp"

namespace quarvel::context {

// An environment variable's value, or nothing when unset.
using GetEnv = std::function<std::optional<std::string>(std::string_view)>;
std::optional<std::string> process_env(std::string_view name);

enum class FolderKind { data, cache, config };

// The desktop's base folder of a kind: its XDG variable when that is absolute
// UTF-8 text, else $HOME followed by .local/share, .cache or .config. Nothing
// when HOME is unset, empty or not UTF-8 either.
std::optional<std::string> base_folder(FolderKind kind, const GetEnv& env = process_env);

// The application's folder of a kind: the base folder, then the identifier.
// The desktop refuses to guess a folder when there is no usable home.
Result<std::string> app_folder(FolderKind kind, const GetEnv& env = process_env);
// The log folder is "logs" inside the data folder.
Result<std::string> app_log_folder(const GetEnv& env = process_env);

// The command line's data folder: as the desktop's, except that without a usable
// HOME it falls back to the relative .local/share (taken from the current folder),
// so both find the same database whenever the desktop finds one at all.
std::string cli_data_folder(const GetEnv& env = process_env);

inline constexpr const char* kDatabaseFile = "quarvelon.sqlite3";
inline constexpr const char* kLogFolder = "logs";

}  // namespace quarvel::context
