/*
 * Resolves the application's data, cache, configuration and log folders from an injected
 * environment lookup. The rules are the XDG base variable when it is absolute, else a folder below
 * HOME. The application identifier is then appended. The command-line variant falls back to a
 * relative folder instead of failing.
 */
#include "context/folders.hpp"

#include <cstdlib>

#include "context/app_context.hpp"
#include "quarvel/base/utf8.hpp"

namespace quarvel::context {
namespace {

struct KindRule {
  const char* variable;
  const char* below_home;
  const char* name;  // in error texts
};

KindRule rule(FolderKind kind) {
  switch (kind) {
    case FolderKind::data:
      return {"XDG_DATA_HOME", ".local/share", "data"};
    case FolderKind::cache:
      return {"XDG_CACHE_HOME", ".cache", "cache"};
    case FolderKind::config:
      return {"XDG_CONFIG_HOME", ".config", "configuration"};
  }
  // This is reached only for a value outside the three enumerators, which is treated as data.
  return {"XDG_DATA_HOME", ".local/share", "data"};
}

std::string join(std::string base, std::string_view name) {
  // A slash is added only when missing: "/home/u/" and "x" give "/home/u/x". An empty base yields
  // the bare name.
  if (!base.empty() && base.back() != '/') base += '/';
  base += name;
  return base;
}

}  // namespace

std::optional<std::string> process_env(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> base_folder(FolderKind kind, const GetEnv& env) {
  const KindRule r = rule(kind);
  // A relative XDG value is ignored, as the base directory rules require.
  if (auto xdg = env(r.variable); xdg && !xdg->empty() && xdg->front() == '/' && is_valid_utf8(*xdg)) return *xdg;
  // HOME "/home/u" with the data kind gives "/home/u/.local/share".
  if (auto home = env("HOME"); home && !home->empty() && is_valid_utf8(*home)) return join(*home, r.below_home);
  return std::nullopt;
}

Result<std::string> app_folder(FolderKind kind, const GetEnv& env) {
  auto base = base_folder(kind, env);
  if (!base)
    return fail(std::string("Cannot resolve the application ") + rule(kind).name +
                " folder: HOME is not set to valid UTF-8 text");
  // The base folder is followed by the identifier, for example "/home/u/.cache/" followed by the
  // identifier for the cache kind.
  return join(std::move(*base), kIdentifier);
}

Result<std::string> app_log_folder(const GetEnv& env) {
  QV_TRY(data, app_folder(FolderKind::data, env));
  return join(std::move(data), kLogFolder);
}

std::string cli_data_folder(const GetEnv& env) {
  // With no usable HOME or XDG value, the result is ".local/share/" followed by the identifier,
  // resolved against the current folder.
  return join(base_folder(FolderKind::data, env).value_or(".local/share"), kIdentifier);
}

}  // namespace quarvel::context
