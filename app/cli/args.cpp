#include "cli/args.hpp"

#include <cstdlib>

#include "quarvel/base/utf8.hpp"

namespace quarvel::cli {

Result<Args> parse_args(const std::vector<std::string>& args) {
  Args out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--cli") continue;
    if (a == "--help") {
      out.help = true;
      return out;
    }
    if (a == "--input") {
      if (i + 1 >= args.size()) return fail("Missing input");
      out.inputs.push_back(args[++i]);
    } else if (a == "--dry-run") {
      out.dry_run = true;
    } else if (a == "--pipeline") {
      // As the last argument it clears an earlier one.
      if (i + 1 < args.size()) out.pipeline = args[++i];
      else out.pipeline.reset();
    } else {
      return fail("Unknown argument: " + a);
    }
  }
  return out;
}

std::optional<std::string> process_env(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::string data_folder(const GetEnv& env) {
  std::string base;
  auto xdg = env("XDG_DATA_HOME");
  if (xdg && is_valid_utf8(*xdg) && !xdg->empty() && xdg->front() == '/') {
    base = *xdg;
  } else if (auto home = env("HOME"); home && is_valid_utf8(*home)) {
    base = *home;
    if (!base.empty() && base.back() != '/') base += '/';
    base += ".local/share";
  } else {
    base = ".local/share";
  }
  if (base.back() != '/') base += '/';
  return base + "pl.corvantis.quarvel";
}

}  // namespace quarvel::cli
