#pragma once
// A strict reading of absolute URLs for permission checks: the scheme and host in
// lower case, a default port dropped, an empty path of a web address as "/".
// Anything a browser might read differently from a plain textual match is refused
// instead: user information, dot segments (also percent-encoded), backslashes,
// white space and control characters.
#include <optional>
#include <string>
#include <string_view>

namespace quarvel::context {

struct ParsedUrl {
  std::string scheme;
  bool has_authority = false;
  std::string host;
  std::string port;  // empty: none or the scheme's default
  std::string rest;  // path, query and fragment as written
  std::string text() const;
};

std::optional<ParsedUrl> parse_url(std::string_view url);

}  // namespace quarvel::context
