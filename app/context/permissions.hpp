#pragma once
// Which commands the page may call. Plugin commands ("plugin:<plugin>|<command>")
// need a grant in the tables for the calling window; the application's own commands
// need no entry, but every command, of either kind, is refused to a caller that is
// not one of the application's own pages, since they reach the same native side.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarvel/base/result.hpp"

namespace quarvel::context {

// The pages of the embedded assets are served from this origin; it is the only
// local context.
inline constexpr std::string_view kAppScheme = "quarvel";
inline constexpr std::string_view kAppHost = "localhost";
// quarvel://localhost/<path>
std::string app_url(std::string_view path);
// True for URLs on the application's own origin (scheme and host, no user, no port).
bool is_app_url(std::string_view url);

struct Grant {
  bool local = true;                     // pages of the embedded assets
  std::vector<std::string> remote_urls;  // glob patterns of remote pages; none here
  std::vector<std::string> windows;      // glob patterns of window labels
  std::vector<std::string> webviews;     // glob patterns of web-view labels
  std::optional<uint32_t> scope;
};

// URL patterns in which * matches any rest of the URL.
struct UrlScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct Permissions {
  std::map<std::string, std::vector<Grant>, std::less<>> allowed;
  std::map<std::string, std::vector<Grant>, std::less<>> denied;
  std::map<uint32_t, UrlScope> scopes;
};

// The application's tables: one capability for the window main, local pages only.
const Permissions& permissions();

struct Caller {
  std::string_view window;   // the calling window's label
  std::string_view webview;  // the calling web view's label
  std::string_view url;      // the URL of the calling page
};

inline bool is_plugin_command(std::string_view name) { return name.starts_with("plugin:"); }

// The decision for one call. An application command from one of the own pages
// in the window main comes back with no grants; a plugin command with the grants
// that matched. A refusal is "Command <name> not allowed by ACL".
Result<std::vector<Grant>> authorize(const Permissions& tables, std::string_view command, const Caller& caller);

// The scope check of plugin:opener|open_url over the scopes of its grants. The URL
// is parsed first; one with user information, a dot segment (also percent-encoded),
// a backslash, white space or control characters never matches.
Status check_url_scope(const Permissions& tables, const std::vector<Grant>& grants, std::string_view url);

// Matches text against a pattern in which * stands for any run of characters.
bool wildcard_match(std::string_view pattern, std::string_view text);

}  // namespace quarvel::context
