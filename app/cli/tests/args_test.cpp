/*
 * Table tests for parse_args and data_folder. Each case feeds a fixed argument list or a fixed
 * environment and compares the whole result or the exact error text, so any change in switch
 * handling or folder fallback shows up as a named failing case.
 */
#include "cli/args.hpp"

#include <gtest/gtest.h>
#include <map>

namespace quarvel::cli {
namespace {

using V = std::vector<std::string>;

TEST(ParseArgs, Table) {
  struct Case {
    V args;
    Result<Args> want;
  };
  // Each Args below lists its fields in declaration order: help, inputs, dry_run, pipeline.
  const Case cases[] = {
      {{}, Args{}},
      {{"--cli"}, Args{}},
      {{"--cli", "--pipeline", "a.json", "--input", "x", "--input", "y", "--dry-run"},
       Args{false, {"x", "y"}, true, "a.json"}},
      // A later --pipeline replaces an earlier one; a bare one at the end clears it.
      {{"--pipeline", "a.json", "--pipeline", "b.json"}, Args{false, {}, false, "b.json"}},
      {{"--pipeline", "a.json", "--pipeline"}, Args{}},
      // Values are taken whatever they look like.
      {{"--input", "--help"}, Args{false, {"--help"}, false, std::nullopt}},
      {{"--pipeline", "--cli"}, Args{false, {}, false, "--cli"}},
      {{"--input"}, fail("Missing input")},
      {{"--input", "a", "--input"}, fail("Missing input")},
      // --help stops at once; what comes before it is still checked.
      {{"--help", "--bogus"}, Args{true, {}, false, std::nullopt}},
      {{"--input", "a", "--help", "--input"}, Args{true, {"a"}, false, std::nullopt}},
      {{"--bogus", "--help"}, fail("Unknown argument: --bogus")},
      {{"--Help"}, fail("Unknown argument: --Help")},
      {{"--dry-run=1"}, fail("Unknown argument: --dry-run=1")},
      {{"-"}, fail("Unknown argument: -")},
      {{""}, fail("Unknown argument: ")},
  };
  for (const auto& c : cases) {
    std::string name;
    // Brackets around each argument keep an empty argument visible in the failure message as "[]".
    for (const auto& a : c.args) name += "[" + a + "]";
    auto got = parse_args(c.args);
    // Presence is asserted first, so the dereference and error() below are only reached on the
    // matching side.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << name;
    if (got)
      EXPECT_EQ(*got, *c.want) << name;
    else
      EXPECT_EQ(got.error(), c.want.error()) << name;
  }
}

TEST(DataFolder, Table) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    std::string want;
  };
  const std::string app = "pl.corvantis.quarvel";
  // An XDG_DATA_HOME that is empty, relative or not valid UTF-8 is ignored in favour of HOME. When
  // HOME is also unusable or missing, the result is relative to the working directory; a trailing
  // slash never doubles.
  const Case cases[] = {
      {{{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/u"}}, "/data/" + app},
      {{{"XDG_DATA_HOME", "/data/"}}, "/data/" + app},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.local/share/" + app},
      {{{"XDG_DATA_HOME", "rel/data"}, {"HOME", "/home/u"}}, "/home/u/.local/share/" + app},
      {{{"XDG_DATA_HOME", "/da\xfft"}, {"HOME", "/home/u"}}, "/home/u/.local/share/" + app},
      {{{"HOME", "/home/u"}}, "/home/u/.local/share/" + app},
      {{{"HOME", "/home/u/"}}, "/home/u/.local/share/" + app},
      {{{"HOME", "/ho\xffme"}}, ".local/share/" + app},
      {{}, ".local/share/" + app},
      {{{"XDG_DATA_HOME", "relative"}}, ".local/share/" + app},
  };
  for (const auto& c : cases) {
    // Missing keys map to nullopt, which keeps an unset variable apart from one set to an empty
    // string, as in the third case.
    auto env = [&](std::string_view k) -> std::optional<std::string> {
      auto it = c.env.find(std::string(k));
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(data_folder(env), c.want);
  }
}

}  // namespace
}  // namespace quarvel::cli
