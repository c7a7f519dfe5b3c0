#pragma once
// The command line's arguments and where its database lives.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarvel/base/result.hpp"

namespace quarvel::cli {

inline constexpr const char* kUsage =
    "Quarvel --cli --pipeline pipeline.json --input image-or-folder [--input ...] [--dry-run]";

struct Args {
  bool help = false;  // print the usage line and stop; nothing else was examined
  std::vector<std::string> inputs;
  bool dry_run = false;
  std::optional<std::string> pipeline;
  bool operator==(const Args&) const = default;
};

// args excludes the program path. Each argument is compared whole; the value after
// --input or --pipeline is taken whatever it looks like.
Result<Args> parse_args(const std::vector<std::string>& args);

// An environment variable's value, or nothing when unset.
using GetEnv = std::function<std::optional<std::string>(std::string_view)>;
std::optional<std::string> process_env(std::string_view name);

// XDG_DATA_HOME when it is absolute UTF-8 text, else $HOME/.local/share, else the
// relative .local/share; then the application's own folder below it.
std::string data_folder(const GetEnv& env = process_env);
inline constexpr const char* kDatabaseFile = "quarvelon.sqlite3";

}  // namespace quarvel::cli
