#include "context/folders.hpp"

#include <gtest/gtest.h>

#include <map>

namespace quarvel::context {
namespace {

using Env = std::map<std::string, std::string>;

GetEnv lookup(const Env& env) {
  return [&env](std::string_view k) -> std::optional<std::string> {
    auto it = env.find(std::string(k));
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

const std::string app = "pl.corvantis.quarvel";

TEST(Folders, DesktopTable) {
  struct Case {
    Env env;
    FolderKind kind;
    std::optional<std::string> want;  // nothing: the folder cannot be resolved
  };
  const Case cases[] = {
      {{{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/u"}}, FolderKind::data, "/data/" + app},
      {{{"XDG_DATA_HOME", "/data/"}}, FolderKind::data, "/data/" + app},
      {{{"HOME", "/home/u"}}, FolderKind::data, "/home/u/.local/share/" + app},
      {{{"HOME", "/home/u/"}}, FolderKind::data, "/home/u/.local/share/" + app},
      // Relative, empty or non-UTF-8 XDG values are ignored.
      {{{"XDG_DATA_HOME", "rel"}, {"HOME", "/home/u"}}, FolderKind::data, "/home/u/.local/share/" + app},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}, FolderKind::data, "/home/u/.local/share/" + app},
      {{{"XDG_DATA_HOME", "/da\xfft"}, {"HOME", "/home/u"}}, FolderKind::data, "/home/u/.local/share/" + app},
      // Each kind reads its own variable and its own folder below the home.
      {{{"XDG_CACHE_HOME", "/c"}, {"XDG_DATA_HOME", "/d"}}, FolderKind::cache, "/c/" + app},
      {{{"XDG_DATA_HOME", "/d"}, {"HOME", "/h"}}, FolderKind::cache, "/h/.cache/" + app},
      {{{"XDG_CONFIG_HOME", "/cfg"}}, FolderKind::config, "/cfg/" + app},
      {{{"HOME", "/h"}}, FolderKind::config, "/h/.config/" + app},
      // No usable home and no XDG value: the desktop does not guess.
      {{}, FolderKind::data, std::nullopt},
      {{{"HOME", ""}}, FolderKind::cache, std::nullopt},
      {{{"HOME", "/ho\xffme"}}, FolderKind::config, std::nullopt},
      {{{"XDG_DATA_HOME", "relative"}}, FolderKind::data, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = app_folder(c.kind, lookup(c.env));
    ASSERT_EQ(got.has_value(), c.want.has_value()) << (c.want ? *c.want : "no folder");
    if (got) {
      EXPECT_EQ(*got, *c.want);
    }
  }
  EXPECT_EQ(app_folder(FolderKind::config, lookup({})).error(),
            "Cannot resolve the application configuration folder: HOME is not set to valid UTF-8 text");
}

TEST(Folders, LogFolderIsInsideTheDataFolder) {
  const Env env{{"XDG_DATA_HOME", "/d"}, {"XDG_CACHE_HOME", "/c"}, {"XDG_STATE_HOME", "/s"}};
  EXPECT_EQ(app_log_folder(lookup(env)).value(), "/d/" + app + "/logs");
  EXPECT_FALSE(app_log_folder(lookup({})).has_value());
}

// The command line and the desktop must find the same database wherever the
// desktop finds one; only the command line falls back to a relative folder.
TEST(Folders, CommandLineAgreesWithTheDesktop) {
  const Env envs[] = {
      {{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/u"}},
      {{"HOME", "/home/u"}},
      {{"XDG_DATA_HOME", "x"}},
      {{"HOME", "/ho\xffme"}},
      {{"HOME", ""}},
      {},
  };
  for (const auto& env : envs) {
    auto desktop = app_folder(FolderKind::data, lookup(env));
    const std::string cli = cli_data_folder(lookup(env));
    if (desktop) {
      EXPECT_EQ(cli, *desktop);
    } else {
      EXPECT_EQ(cli, ".local/share/" + app);
    }
  }
}

}  // namespace
}  // namespace quarvel::context
