/*
 * Checks how a dialog request's JSON options become DialogOptions, and how the chosen paths become
 * the JSON answer sent back. Missing options leave directory and multiple false. Each extension
 * becomes a case-insensitive glob. Any malformed option fails with one fixed message prefix.
 */
#include "shell/dialog.hpp"

#include <gtest/gtest.h>

namespace quarvel::shell {
namespace {

using nlohmann::json;

TEST(Dialog, OptionsAndAnswers) {
  auto none = read_dialog_options(json::object());
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->directory);
  EXPECT_FALSE(none->multiple);

  auto o = read_dialog_options(json::parse(R"({"options":{"defaultPath":"/home/u","directory":false,
      "multiple":true,"title":null,"filters":[{"name":"Obrazy","extensions":["png","JPG","*"]}]}})"));
  ASSERT_TRUE(o);
  EXPECT_EQ(o->default_path, "/home/u");
  EXPECT_TRUE(o->multiple);
  EXPECT_FALSE(o->title);
  ASSERT_EQ(o->filters.size(), 1u);
  EXPECT_EQ(o->filters[0].name, "Obrazy");
  // Each letter becomes a bracket pair of both cases, so "png" and "JPG" match either case, while
  // "*" is kept as it is.
  EXPECT_EQ(o->filters[0].patterns, (std::vector<std::string>{"*.[pP][nN][gG]", "*.[jJ][pP][gG]", "*"}));

  for (const char* bad :
       {R"({"options":[]})", R"({"options":{"directory":"true"}})", R"({"options":{"filters":[{"name":"x"}]}})",
        R"({"options":{"filters":[{"name":"x","extensions":[1]}]}})", R"({"options":{"defaultPath":5}})"}) {
    auto r = read_dialog_options(json::parse(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().starts_with("invalid args `options` for command `open`: ")) << r.error();
  }

  DialogOptions single, many;
  many.multiple = true;
  // An empty choice answers null whether one path or many were allowed; with one allowed, only the
  // first path is returned.
  EXPECT_EQ(dialog_answer(single, {}), "null");
  EXPECT_EQ(dialog_answer(many, {}), "null");
  EXPECT_EQ(dialog_answer(single, {"/a/b.png", "/c.png"}), R"("/a/b.png")");
  EXPECT_EQ(dialog_answer(many, {"/a/\"q\".png", "/c.png"}), R"(["/a/\"q\".png","/c.png"])");
  // A byte that is not valid UTF-8 comes back as the replacement character.
  EXPECT_EQ(dialog_answer(single, {"/a/\xff"}), "\"/a/\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace quarvel::shell
