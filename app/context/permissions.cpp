/*
 * Decides which page commands reach the native side and which web addresses the opener may visit.
 * permissions builds one table set on first use: grant_all adds a Grant per plugin command, keyed
 * "plugin:<plugin>|<command>" and limited to the main window, and build attaches the allowed help
 * and documentation addresses to the opener's scope. authorize checks a call against the tables
 * and returns the grants that matched; check_url_scope then tests a URL against the scopes those
 * grants name. Grants are matched by matches, which compares the caller's origin and its window
 * and web-view labels, the labels with fnmatch, while URL scopes use the simpler wildcard_match.
 */
#include "context/permissions.hpp"

#include <fnmatch.h>

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "context/app_context.hpp"
#include "context/url.hpp"
#include "context/vendor.hpp"

namespace quarvel::context {
namespace {

// Key into Permissions::scopes; only the opener's grants carry it, tying plugin:opener|open_url to
// the addresses set in build.
constexpr uint32_t kOpenerScope = 1;

// What the one capability grants: the default sets of the core parts, the dialog's
// open, the opener's open_url, the process's restart and the updater's default set.
// Nothing of log, notification or window-state: the native side uses those itself.
void grant_all(Permissions& p) {
  // Each command gets its own Grant with local left true and no web-view patterns, so it matches
  // only own-origin pages in a window labelled kMainWindow; for example grant("dialog", {"open"})
  // adds one grant under "plugin:dialog|open".
  auto grant = [&p](std::string_view plugin, std::initializer_list<std::string_view> commands) {
    for (std::string_view command : commands) {
      Grant g;
      g.windows = {kMainWindow};
      if (plugin == "opener") g.scope = kOpenerScope;
      p.allowed[std::string("plugin:").append(plugin).append("|").append(command)].push_back(std::move(g));
    }
  };
  grant("app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                "supports_multiple_windows", "version", "shell_version"});
  grant("dialog", {"open"});
  grant("event", {"emit", "emit_to", "listen", "unlisten"});
  grant("image", {"from_bytes", "from_path", "new", "rgba", "size"});
  grant("menu", {"append",
                 "create_default",
                 "get",
                 "insert",
                 "is_checked",
                 "is_enabled",
                 "items",
                 "new",
                 "popup",
                 "prepend",
                 "remove",
                 "remove_at",
                 "set_accelerator",
                 "set_as_app_menu",
                 "set_as_help_menu_for_nsapp",
                 "set_as_window_menu",
                 "set_as_windows_menu_for_nsapp",
                 "set_checked",
                 "set_enabled",
                 "set_icon",
                 "set_text",
                 "text"});
  grant("opener", {"open_url"});
  grant("path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"});
  grant("process", {"restart"});
  grant("resources", {"close"});
  grant("tray",
        {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
         "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"});
  grant("updater", {"check", "download", "download_and_install", "install"});
  grant("webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"});
  // Queries and the maximise toggle only: nothing that moves, resizes, closes or hides.
  grant("window", {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
                   "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
                   "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
                   "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
                   "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
                   "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
                   "scale_factor",       "scene_identifier",   "theme",           "title"});
}

Permissions build() {
  Permissions p;
  grant_all(p);
  const std::string site(kVendorWebsite);
  // Both patterns end in *, which wildcard_match lets cover any rest of the address, deeper
  // folders included; the deny list stays empty.
  p.scopes[kOpenerScope].allow = {site + "/apps/quarvel/help/*", site + "/apps/quarvel/docs/*"};
  return p;
}

bool glob_any(const std::vector<std::string>& patterns, std::string_view label) {
  const std::string text(label);
  // With flags 0, * in fnmatch also matches '/'; an empty pattern list matches nothing, so the
  // empty webviews of these grants never admit a caller.
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return fnmatch(p.c_str(), text.c_str(), 0) == 0; });
}

bool matches(const Grant& g, const Caller& caller) {
  bool context = false;
  // A caller on the own origin is judged by the grant's local flag alone; any other parsable URL
  // must match a remote pattern, and an unparsable one matches nothing.
  if (is_app_url(caller.url)) {
    context = g.local;
  } else if (auto url = parse_url(caller.url)) {
    const std::string text = url->text();
    context = std::any_of(g.remote_urls.begin(), g.remote_urls.end(),
                          [&](const std::string& p) { return wildcard_match(p, text); });
  }
  return context && (glob_any(g.windows, caller.window) || glob_any(g.webviews, caller.webview));
}

std::unexpected<std::string> refuse(std::string_view command) {
  return fail("Command " + std::string(command) + " not allowed by ACL");
}

}  // namespace

std::string app_url(std::string_view path) {
  std::string url = std::string(kAppScheme) + "://" + std::string(kAppHost);
  if (!path.starts_with('/')) url += '/';
  url += path;
  return url;
}

bool is_app_url(std::string_view url) {
  auto u = parse_url(url);
  // A URL with a non-empty port is not the own origin, even with the right scheme and host.
  return u && u->scheme == kAppScheme && u->has_authority && u->host == kAppHost && u->port.empty();
}

const Permissions& permissions() {
  // Built on the first call; the language initialises a function-local static once, even when
  // first calls race.
  static const Permissions tables = build();
  return tables;
}

Result<std::vector<Grant>> authorize(const Permissions& tables, std::string_view command, const Caller& caller) {
  if (!is_plugin_command(command)) {
    // The application's commands have no entries, but only the own page in the
    // main window may reach them: they clear data, start jobs and open files.
    if (!is_app_url(caller.url) || caller.window != kMainWindow) return refuse(command);
    return std::vector<Grant>{};
  }
  // Deny entries are checked first, so a matching deny refuses the call even when an allow grant
  // would also match.
  if (auto it = tables.denied.find(command); it != tables.denied.end())
    for (const auto& g : it->second)
      if (matches(g, caller)) return refuse(command);
  auto it = tables.allowed.find(command);
  // A plugin command with no allow entry at all is refused outright.
  if (it == tables.allowed.end()) return refuse(command);
  std::vector<Grant> kept;
  for (const auto& g : it->second)
    if (matches(g, caller)) kept.push_back(g);
  if (kept.empty()) return refuse(command);
  // Only the grants that matched this caller are returned, so check_url_scope later sees just
  // their scopes.
  return kept;
}

Status check_url_scope(const Permissions& tables, const std::vector<Grant>& grants, std::string_view url) {
  auto refused = [&] { return fail("Not allowed to open url " + std::string(url)); };
  auto parsed = parse_url(url);
  if (!parsed) return refused();
  // The parsed URL's own text is matched, not the raw argument, so patterns meet the form the
  // parser produces.
  const std::string text = parsed->text();
  auto any = [&](const std::vector<std::string>& patterns) {
    return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return wildcard_match(p, text); });
  };
  bool allowed = false;
  for (const auto& g : grants) {
    // A grant without a scope, or naming one absent from the tables, neither allows nor denies.
    if (!g.scope) continue;
    auto it = tables.scopes.find(*g.scope);
    if (it == tables.scopes.end()) continue;
    // A deny in any scope refuses at once, whatever another grant's scope allows.
    if (any(it->second.deny)) return refused();
    allowed = allowed || any(it->second.allow);
  }
  // Without any grant whose scope allows the text, an empty grant list included, the URL is
  // refused.
  if (!allowed) return refused();
  return {};
}

bool wildcard_match(std::string_view pattern, std::string_view text) {
  const size_t star = pattern.find('*');
  // Without a star the pattern must equal the text exactly.
  if (star == std::string_view::npos) return pattern == text;
  if (!text.starts_with(pattern.substr(0, star))) return false;
  // Drops the part of the text that starts_with has just matched against the pattern's first star
  // characters.
  text.remove_prefix(star);
  pattern.remove_prefix(star + 1);
  // Each further piece is taken at its first place; the last must end the text.
  while (true) {
    const size_t next = pattern.find('*');
    const std::string_view piece = pattern.substr(0, next);
    // Example: pattern "a*c*e" against "abcde": after prefix "a" the text is "bcde"; piece "c" is
    // found at offset 1, leaving "de"; the last piece "e" ends it, so it matches. A trailing *
    // leaves an empty last piece, which ends any text.
    if (next == std::string_view::npos) return text.size() >= piece.size() && text.ends_with(piece);
    const size_t at = text.find(piece);
    if (at == std::string_view::npos) return false;
    text.remove_prefix(at + piece.size());
    pattern.remove_prefix(next + 1);
  }
}

}  // namespace quarvel::context
