/*
 * Tests the command permission table and its checks: the shape of the built-in grants, which
 * commands a page may call from which window and URL, denied and remote grants on a hand-built
 * table, the URL scope of the link-opening command, the application's own URL form and the '*'
 * wildcard. authorize returns the matching grants or an ACL error, and check_url_scope then tests
 * a URL against the scope those grants carry.
 */
#include "context/permissions.hpp"

#include <gtest/gtest.h>

#include <map>

namespace quarvel::context {
namespace {

const std::string kPage = "quarvel://localhost/index.html";

TEST(Permissions, AllowedTable) {
  const Permissions& p = permissions();
  // 99 is the sum of the per-plugin counts below: 8+1+4+5+22+1+8+1+1+12+4+4+28.
  EXPECT_EQ(p.allowed.size(), 99u);
  EXPECT_TRUE(p.denied.empty());
  std::map<std::string, int> per_plugin;
  for (const auto& [name, grants] : p.allowed) {
    ASSERT_TRUE(name.starts_with("plugin:")) << name;
    // The plugin name is the text between the seven characters of "plugin:" and the '|', e.g.
    // "window" from "plugin:window|close".
    ++per_plugin[name.substr(7, name.find('|') - 7)];
    ASSERT_EQ(grants.size(), 1u) << name;
    EXPECT_TRUE(grants[0].local);
    EXPECT_TRUE(grants[0].remote_urls.empty());
    EXPECT_EQ(grants[0].windows, std::vector<std::string>{"main"});
    EXPECT_TRUE(grants[0].webviews.empty());
    // Only the link-opening command carries a scope.
    EXPECT_EQ(grants[0].scope.has_value(), name == "plugin:opener|open_url") << name;
  }
  const std::map<std::string, int> want{{"app", 8},     {"dialog", 1},  {"event", 4},   {"image", 5},     {"menu", 22},
                                        {"opener", 1},  {"path", 8},    {"process", 1}, {"resources", 1}, {"tray", 12},
                                        {"updater", 4}, {"webview", 4}, {"window", 28}};
  EXPECT_EQ(per_plugin, want);
  ASSERT_EQ(p.scopes.size(), 1u);
  EXPECT_EQ(p.scopes.at(1).allow, (std::vector<std::string>{"https://www.corvantis.invalid/apps/quarvel/help/*",
                                                            "https://www.corvantis.invalid/apps/quarvel/docs/*"}));
  EXPECT_TRUE(p.scopes.at(1).deny.empty());
}

TEST(Permissions, DecisionTable) {
  struct Case {
    std::string command;
    std::string window;
    std::string url;
    bool allowed;
  };
  const Case cases[] = {
      // The application's own commands: no table entry, but only from the own page in main.
      {"load_value", "main", kPage, true},
      {"clear_application_data", "main", "quarvel://localhost/", true},
      {"load_value", "main", "https://www.corvantis.invalid/apps/quarvel/help/x", false},
      {"load_value", "other", kPage, false},
      {"load_value", "main", "", false},
      // Plugin commands the capability grants.
      {"plugin:dialog|open", "main", kPage, true},
      {"plugin:opener|open_url", "main", kPage, true},
      {"plugin:event|listen", "main", kPage, true},
      {"plugin:event|unlisten", "main", kPage, true},
      {"plugin:process|restart", "main", kPage, true},
      {"plugin:updater|check", "main", kPage, true},
      {"plugin:window|is_maximized", "main", kPage, true},
      {"plugin:window|internal_toggle_maximize", "main", kPage, true},
      // Present plugins, commands not granted.
      {"plugin:dialog|save", "main", kPage, false},
      {"plugin:dialog|message", "main", kPage, false},
      {"plugin:process|exit", "main", kPage, false},
      {"plugin:window|set_size", "main", kPage, false},
      {"plugin:window|close", "main", kPage, false},
      {"plugin:window|hide", "main", kPage, false},
      {"plugin:opener|open_path", "main", kPage, false},
      // Plugins the page gets nothing of.
      {"plugin:log|log", "main", kPage, false},
      {"plugin:notification|notify", "main", kPage, false},
      {"plugin:window-state|save_window_state", "main", kPage, false},
      {"plugin:nothing|here", "main", kPage, false},
      // Every grant is for local pages in main.
      {"plugin:event|listen", "other", kPage, false},
      {"plugin:event|listen", "main", "https://www.corvantis.invalid/", false},
      {"plugin:event|listen", "main", "quarvel://localhost.evil/index.html", false},
      {"plugin:event|listen", "main", "quarvel://user@localhost/index.html", false},
      {"plugin:event|listen", "main", "quarvel://localhost:8080/index.html", false},
      {"plugin:event|listen", "main", "http://localhost/index.html", false},
      {"plugin:event|listen", "main", "QUARVEL://LocalHost/index.html", true},
  };
  // The lookalike pages show the local check compares parsed parts rather than a text prefix:
  // another host, user information, an explicit port or http all fail, while upper case in scheme
  // and host is folded and passes.
  for (const auto& c : cases) {
    // The window label fills both the window and the web-view field.
    auto got = authorize(permissions(), c.command, {c.window, c.window, c.url});
    EXPECT_EQ(got.has_value(), c.allowed) << c.command << " " << c.window << " " << c.url;
    if (!got) {
      EXPECT_EQ(got.error(), "Command " + c.command + " not allowed by ACL");
    } else {
      // An allowed plugin command yields its one grant; the application's own commands are allowed
      // without a table entry and so yield none.
      EXPECT_EQ(got->size(), c.command.starts_with("plugin:") ? 1u : 0u);
    }
  }
}

TEST(Permissions, DeniedAndRemoteGrants) {
  // A hand-built table: x is granted to remote pages of one site in windows matching m*, y only
  // through the web-view label "view".
  Permissions t;
  Grant remote;
  remote.local = false;
  remote.remote_urls = {"https://partner.example/*"};
  remote.windows = {"m*"};
  t.allowed["plugin:a|x"] = {remote};
  Grant by_webview;
  by_webview.webviews = {"view"};
  t.allowed["plugin:a|y"] = {by_webview};
  t.denied["plugin:a|x"] = {remote};
  t.denied["plugin:a|x"][0].remote_urls = {"https://partner.example/bad/*"};

  EXPECT_TRUE(authorize(t, "plugin:a|x", {"main", "", "https://partner.example/ok"}));
  // Window patterns use the wildcard, and the host compares case-insensitively.
  EXPECT_TRUE(authorize(t, "plugin:a|x", {"mine", "", "https://PARTNER.example/ok"}));
  EXPECT_FALSE(authorize(t, "plugin:a|x", {"main", "", "https://partner.example/bad/1"}));
  EXPECT_FALSE(authorize(t, "plugin:a|x", {"main", "", kPage}));  // a remote grant is not for local pages
  EXPECT_FALSE(authorize(t, "plugin:a|x", {"other", "", "https://partner.example/ok"}));
  // A web-view pattern matches on its own.
  EXPECT_TRUE(authorize(t, "plugin:a|y", {"w", "view", kPage}));
  EXPECT_FALSE(authorize(t, "plugin:a|y", {"w", "other", kPage}));
}

TEST(Permissions, OpenerScope) {
  // The scope check takes the grants authorize returned, so it runs only after the command itself
  // was allowed.
  auto grants = authorize(permissions(), "plugin:opener|open_url", {"main", "main", kPage});
  ASSERT_TRUE(grants);
  const std::string site = "https://www.corvantis.invalid";
  struct Case {
    std::string url;
    bool opens;
  };
  const Case cases[] = {
      {site + "/apps/quarvel/help/getting-started", true},
      {site + "/apps/quarvel/docs/formats/webp", true},
      {site + "/apps/quarvel/help/", true},
      {site + "/apps/quarvel/help/x?lang=en#top", true},
      {"HTTPS://WWW.Corvantis.invalid/apps/quarvel/help/x", true},
      {"https://www.corvantis.invalid:443/apps/quarvel/help/x", true},
      {site + "/apps/quarvel/help", false},
      {site + "/apps/quarvel/terms", false},
      {site + "/apps/quarvel/Help/x", false},
      {"http://www.corvantis.invalid/apps/quarvel/help/x", false},
      {"https://www.corvantis.invalid:8443/apps/quarvel/help/x", false},
      {"https://evil.example/apps/quarvel/help/x", false},
      {"https://www.corvantis.invalid.evil.example/apps/quarvel/help/x", false},
      {"https://www.corvantis.invalid@evil.example/apps/quarvel/help/x", false},
      {"https://user:pw@www.corvantis.invalid/apps/quarvel/help/x", false},
      {"https://evil.example/?" + site + "/apps/quarvel/help/", false},
      {site + "/apps/quarvel/help/../../../other", false},
      {site + "/apps/quarvel/help/%2e%2E/%2E./other", false},
      {site + "/apps/quarvel/help/./x", false},
      {site + "/apps/quarvel/help/..\\..\\other", false},
      {site + "/apps/quarvel/help/x y", false},
      {site + "/apps/quarvel/help/x\n", false},
      {"mailto:help@corvantis.invalid", false},
      {"tel:+48123", false},
      {"", false},
      {"https:/www.corvantis.invalid/apps/quarvel/help/x", false},
  };
  for (const auto& c : cases) {
    auto got = check_url_scope(permissions(), *grants, c.url);
    EXPECT_EQ(got.has_value(), c.opens) << c.url;
    if (!got) {
      EXPECT_EQ(got.error(), "Not allowed to open url " + c.url);
    }
  }
  // Without a scoped grant nothing opens.
  EXPECT_FALSE(check_url_scope(permissions(), {Grant{}}, site + "/apps/quarvel/help/x"));
}

TEST(Permissions, AppUrl) {
  // app_url joins the path to the local origin with or without a leading slash.
  EXPECT_EQ(app_url("index.html"), kPage);
  EXPECT_EQ(app_url("/assets/a.js"), "quarvel://localhost/assets/a.js");
  EXPECT_TRUE(is_app_url(app_url("index.html")));
  // A form without // or with a dot segment in its path is not the application's URL.
  EXPECT_FALSE(is_app_url("quarvel:index.html"));
  EXPECT_FALSE(is_app_url("quarvel://localhost/../x"));
}

TEST(Permissions, Wildcard) {
  struct Case {
    std::string pattern, text;
    bool match;
  };
  const Case cases[] = {
      {"a*", "a", true},      {"a*", "abc", true},   {"a*", "b", false},       {"abc", "abc", true},
      {"abc", "abcd", false}, {"*c", "abc", true},   {"a*c*e", "abcde", true}, {"a*c*e", "abcd", false},
      {"a*b*b", "abb", true}, {"a*ab", "ab", false}, {"*", "", true},
  };
  // '*' matches any run of characters, also an empty one; "a*ab" fails on "ab" because the pattern
  // needs at least three characters, and "a*b*b" matches "abb" only with both stars taking
  // nothing.
  for (const auto& c : cases) EXPECT_EQ(wildcard_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

}  // namespace
}  // namespace quarvel::context
