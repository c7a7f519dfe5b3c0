#pragma once
// The options of the page's file dialog, read into plain values so that the
// toolkit's side only applies them.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quarvel/base/result.hpp"

namespace quarvel::shell {

struct DialogFilter {
  std::string name;
  std::vector<std::string> patterns;  // "*.[pP][nN][gG]": extensions in any letter case
};

struct DialogOptions {
  std::optional<std::string> default_path;
  bool directory = false;
  bool multiple = false;
  std::optional<std::string> title;
  std::vector<DialogFilter> filters;
};

// args {"options": {defaultPath?, directory?, multiple?, filters?: [{name, extensions}], title?}};
// a missing or null options object means all defaults.
Result<DialogOptions> read_dialog_options(const nlohmann::json& args);

// The answer: null when cancelled, a path, or with `multiple` a list of paths.
std::string dialog_answer(const DialogOptions& options, const std::vector<std::string>& chosen);

}  // namespace quarvel::shell
