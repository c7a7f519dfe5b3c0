#pragma once
// The command line's arguments and where its database lives.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/folders.hpp"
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

// Where the database lives is the application context's rule, shared with the desktop.
using context::GetEnv;
using context::kDatabaseFile;
using context::process_env;
inline std::string data_folder(const GetEnv& env = process_env) { return context::cli_data_folder(env); }

}  // namespace quarvel::cli
