/*
 * Tests the argument reader `Args`, the command table, and how the dispatcher reports unknown
 * names and bad arguments. Each `Args` accessor returns a result whose error text joins the key,
 * the command name and a reason. The tests compare whole strings, so that wording is fixed. The
 * table test counts the entries and the ones marked for the runtime thread. The dispatcher tests
 * call commands with empty or partial arguments to see which key is reported first.
 */
#include "commands/args.hpp"

#include <set>

#include <gtest/gtest.h>

#include "support.hpp"

using namespace quarvel::commands;
using namespace quarvel::commands::testing;
using nlohmann::json;

namespace {

// Gives the error text, or "<ok>" when the result holds a value, so a wrong success shows up as a
// readable mismatch instead of a call to error() on a value.
std::string err(const auto& r) { return r ? std::string("<ok>") : r.error(); }

TEST(Args, RequiredKindsMissingNullAndWrongTypes) {
  // Each key probes one edge: "big" is 2^64−1, past the i64 range; "u" is exactly the u32 maximum
  // and "u_over" is one above it; "neg" is −1; "bs" is a string that reads like a boolean; "lmix"
  // puts a number into a list of strings.
  const json args = json::parse(R"({"s":"x","n":null,"i":-5,"f":1.5,"big":18446744073709551615,
      "u":4294967295,"u_over":4294967296,"neg":-1,"b":true,"bs":"true","l":["a","b"],"lmix":["a",1],
      "o":{}})");
  // Every error in this test names the command `cmd`.
  Args a(args, "cmd");
  // Missing keys: the fixed reason, the key and the command in both places.
  const std::string missing = "invalid args `k` for command `cmd`: command cmd missing required key k";
  EXPECT_EQ(err(a.text("k")), missing);
  EXPECT_EQ(err(a.i64("k")), missing);
  EXPECT_EQ(err(a.u32("k")), missing);
  EXPECT_EQ(err(a.boolean("k")), missing);
  EXPECT_EQ(err(a.texts("k")), missing);
  EXPECT_EQ(err(a.any("k")), missing);

  struct Case {
    const char* what;
    std::string error;
    std::string expected;
  };
  // Each case runs its accessor when the array is built and keeps a label for the loop's failure
  // message. "invalid type" marks the wrong JSON kind (a fraction counts as the wrong kind for
  // integers), while "invalid value" marks the right kind out of range.
  const Case cases[] = {
      {"text null", err(a.text("n")), "invalid args `n` for command `cmd`: invalid type: null, expected a string"},
      {"text number", err(a.text("i")),
       "invalid args `i` for command `cmd`: invalid type: integer `-5`, expected a string"},
      {"i64 fraction", err(a.i64("f")),
       "invalid args `f` for command `cmd`: invalid type: floating point `1.5`, expected i64"},
      {"i64 above range", err(a.i64("big")),
       "invalid args `big` for command `cmd`: invalid value: integer `18446744073709551615`, expected i64"},
      {"i64 text", err(a.i64("s")), "invalid args `s` for command `cmd`: invalid type: string \"x\", expected i64"},
      {"u32 negative", err(a.u32("neg")),
       "invalid args `neg` for command `cmd`: invalid value: integer `-1`, expected u32"},
      {"u32 over", err(a.u32("u_over")),
       "invalid args `u_over` for command `cmd`: invalid value: integer `4294967296`, expected u32"},
      {"u32 fraction", err(a.u32("f")),
       "invalid args `f` for command `cmd`: invalid type: floating point `1.5`, expected u32"},
      {"bool text", err(a.boolean("bs")),
       "invalid args `bs` for command `cmd`: invalid type: string \"true\", expected a boolean"},
      {"list element", err(a.texts("lmix")),
       "invalid args `lmix` for command `cmd`: invalid type: integer `1`, expected a string"},
      {"list object", err(a.texts("o")), "invalid args `o` for command `cmd`: invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error, c.expected) << c.what;

  EXPECT_EQ(*a.text("s"), "x");
  EXPECT_EQ(*a.i64("i"), -5);
  // The u32 bound is inclusive: 4294967295 is read, while 4294967296 fails above.
  EXPECT_EQ(*a.u32("u"), 4294967295u);
  EXPECT_TRUE(*a.boolean("b"));
  EXPECT_EQ(*a.texts("l"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(a.any("n")->is_null());  // null is a value for `any`
}

TEST(Args, OptionalKindsTakeMissingAndNullAsAbsent) {
  const json args = json::parse(R"({"n":null,"s":"x","i":7,"f":2.0,"b":false})");
  Args a(args, "cmd");
  // Optional accessors succeed with nullopt both for a missing key and for an explicit null, so
  // the result is dereferenced before the comparison; a value of the wrong kind is still an error.
  EXPECT_EQ(*a.optional_text("missing"), std::nullopt);
  EXPECT_EQ(*a.optional_text("n"), std::nullopt);
  EXPECT_EQ(*a.optional_text("s"), "x");
  EXPECT_EQ(err(a.optional_text("b")),
            "invalid args `b` for command `cmd`: invalid type: boolean `false`, expected a string");
  EXPECT_EQ(*a.optional_i64("n"), std::nullopt);
  EXPECT_EQ(*a.optional_i64("i"), 7);
  // 2.0 is a floating point number even though it is whole, so i64 rejects it, and the message
  // shows it as `2.0`.
  EXPECT_EQ(err(a.optional_i64("f")),
            "invalid args `f` for command `cmd`: invalid type: floating point `2.0`, expected i64");
}

TEST(Args, NonObjectArgumentsReadAsEmpty) {
  const json args = json::array({1, 2});
  // An array given where an object is expected is read as holding no keys, so every required read,
  // pipeline() included, reports its key as missing.
  Args a(args, "load_value");
  EXPECT_EQ(err(a.text("key")),
            "invalid args `key` for command `load_value`: command load_value missing required key key");
  EXPECT_EQ(err(a.pipeline()),
            "invalid args `pipeline` for command `load_value`: command load_value missing required key pipeline");
}

TEST(CommandTable, ThirtySevenUniqueNamesThirteenOnTheRunTime) {
  std::set<std::string_view> names;
  int runtime = 0;
  // Every entry must have a body; names go into a set so duplicates collapse.
  for (const auto& c : command_table()) {
    names.insert(c.name);
    // The comparison adds 1 for each runtime entry.
    runtime += c.thread == Thread::runtime;
    EXPECT_NE(c.body, nullptr) << c.name;
  }
  EXPECT_EQ(names.size(), 37u);
  // The set size equal to the table size proves no name repeats; with 13 runtime entries and the
  // 13 names below each confirmed as runtime, no other command runs there.
  EXPECT_EQ(command_table().size(), 37u);
  EXPECT_EQ(runtime, 13);
  for (auto n : {"import_images", "process_images", "inspect_image", "estimate_image", "load_history_dashboard",
                 "compare_image", "compare_sample_image", "rerun_history", "gateway_notifications", "check_app_updates",
                 "download_app_update", "open_local_folder", "open_app_link"})
    EXPECT_EQ(find_command(n)->thread, Thread::runtime) << n;
}

TEST(Dispatcher, UnknownNamesAreNotHandled) {
  TestApp t;
  Dispatcher d(t.app, t.services());
  // Lookup is exact: a case change, a trailing space, the empty name, a prefix or a longer name
  // all fail.
  for (std::string name : {"Load_value", "load_value ", "", "load", "load_values", "LOAD_VALUE"}) {
    EXPECT_EQ(find_command(name), nullptr) << name;
    bool answered = false;
    // invoke_handler returns false and never calls the callback for an unknown name.
    EXPECT_FALSE(d.invoke_handler(name, json::object(), [&](Answer) { answered = true; })) << name;
    EXPECT_FALSE(answered);
    std::string got;
    // dispatch, unlike invoke_handler, still answers, with the error "Command <name> not found".
    d.dispatch(name, "{}", [&](Answer a) { got = a ? *a : a.error(); });
    EXPECT_EQ(got, "Command " + name + " not found");
  }
}

// The first argument of every command that takes one, missing: the command is
// not run and the answer names that key and the command (a misspelt key in an
// entry shows here).
TEST(Dispatcher, FirstRequiredKeyMissingOnEveryCommand) {
  TestApp t;
  Dispatcher d(t.app, t.services());
  const std::pair<const char*, const char*> first[] = {
      {"import_images", "paths"},
      {"process_images", "paths"},
      {"control_job", "action"},
      {"inspect_image", "path"},
      {"estimate_image", "path"},
      {"load_value", "key"},
      {"save_value", "key"},
      {"load_history_dashboard", "search"},
      {"load_report", "id"},
      {"compare_image", "path"},
      {"compare_sample_image", "pipeline"},
      {"create_history", "paths"},
      {"update_history", "id"},
      {"delete_history", "id"},
      {"rerun_history", "id"},
      {"set_automation_running", "enabled"},
      {"set_watch_folders", "folders"},
      {"load_watch_history", "id"},
      {"open_app_link", "kind"},
      {"install_app_update", "onRestart"},
  };
  for (auto [name, key] : first) {
    // The answer text begins with "error: ", and the message repeats both the key and the command
    // name twice.
    EXPECT_EQ(text_of(call(d, name, json::object())),
              fmt::format("error: invalid args `{}` for command `{}`: command {} missing required key {}", key, name,
                          name, key));
  }
}

TEST(Dispatcher, LaterArgumentsAreReadInOrder) {
  TestApp t;
  Dispatcher d(t.app, t.services());
  // An empty paths array is accepted, so the next required key, pipeline, is the one reported:
  // arguments are read in order.
  EXPECT_EQ(text_of(call(d, "process_images", {{"paths", json::array()}})),
            "error: invalid args `pipeline` for command `process_images`: command process_images missing required key "
            "pipeline");
  EXPECT_EQ(text_of(call(d, "inspect_image", {{"path", "a.png"}, {"maxEdge", -1}})),
            "error: invalid args `maxEdge` for command `inspect_image`: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(
      text_of(call(d, "inspect_image", {{"path", "a.png"}, {"maxEdge", 1.5}})),
      "error: invalid args `maxEdge` for command `inspect_image`: invalid type: floating point `1.5`, expected u32");
  EXPECT_EQ(text_of(call(d, "save_value", {{"key", "k"}})),
            "error: invalid args `value` for command `save_value`: command save_value missing required key value");
  EXPECT_EQ(text_of(call(d, "open_local_folder", {{"path", 5}})),
            "error: invalid args `path` for command `open_local_folder`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(text_of(call(d, "set_automation_running", {{"enabled", "true"}})),
            "error: invalid args `enabled` for command `set_automation_running`: invalid type: string \"true\", "
            "expected a boolean");
  // Folders holds an object whose id is a number; only the prefix is checked, because the reason
  // after it is not fixed here.
  EXPECT_TRUE(text_of(call(d, "set_watch_folders", {{"folders", {{{"id", 5}}}}}))
                  .starts_with("error: invalid args `folders` for command `set_watch_folders`: "));
  // Every key up to offset is given, with zero or empty values that are accepted, so limit is the
  // first one found missing.
  const json dashboard = {{"search", ""}, {"days", 0}, {"preset", ""}, {"status", ""}, {"offset", 0}};
  EXPECT_EQ(text_of(call(d, "load_history_dashboard", dashboard)),
            "error: invalid args `limit` for command `load_history_dashboard`: command load_history_dashboard missing "
            "required key limit");
}

}  // namespace
