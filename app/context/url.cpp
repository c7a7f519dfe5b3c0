/*
 * parse_url walks the text in a fixed order: forbidden characters, scheme, optional authority,
 * then a dot-segment check on the path, failing with nullopt at the first refusal. text() rebuilds
 * a normalized address from the parts for comparison.
 */
#include "context/url.hpp"

namespace quarvel::context {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "." or ".." once %2e is read as a dot.
bool is_dot_segment(std::string_view segment) {
  // Each '.' or %2e counts as one dot: "%2e%2E" gives 2 and is a dot segment; "..." gives 3 and an
  // empty segment 0, and neither is.
  size_t dots = 0;
  for (size_t i = 0; i < segment.size();) {
    if (segment[i] == '.') {
      ++i;
    } else if (segment.substr(i, 3) == "%2e" || segment.substr(i, 3) == "%2E") {
      i += 3;
    } else {
      return false;
    }
    ++dots;
  }
  return dots == 1 || dots == 2;
}

bool has_dot_segment(std::string_view path) {
  while (true) {
    const size_t slash = path.find('/');
    // The piece after the last slash is checked too, since substr with npos takes the rest.
    if (is_dot_segment(path.substr(0, slash))) return true;
    if (slash == std::string_view::npos) return false;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace

std::string ParsedUrl::text() const {
  // port is already empty for a default port, so an address written with :443 prints without it.
  std::string out = scheme + ":";
  if (has_authority) {
    out += "//" + host;
    if (!port.empty()) out += ":" + port;
  }
  return out + rest;
}

std::optional<ParsedUrl> parse_url(std::string_view url) {
  // Space, control characters, DEL and backslash are refused anywhere; bytes above 0x7f pass.
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '\\') return std::nullopt;

  ParsedUrl u;
  const size_t colon = url.find(':');
  // The scheme needs a letter first and a colon after it.
  if (colon == 0 || colon == std::string_view::npos || !is_alpha(url[0])) return std::nullopt;
  for (char c : url.substr(0, colon)) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    u.scheme += lower(c);
  }
  std::string_view rest = url.substr(colon + 1);
  const bool web = u.scheme == "http" || u.scheme == "https";
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (authority.find('@') != std::string_view::npos) return std::nullopt;
    u.has_authority = true;
    // The port is split at the last colon unless ']' appears, so a bracketed host keeps its
    // colons; "0443" becomes "443" and, for https, is then dropped as the default.
    if (const size_t p = authority.rfind(':');
        p != std::string_view::npos && authority.find(']') == std::string_view::npos) {
      std::string_view port = authority.substr(p + 1);
      authority = authority.substr(0, p);
      for (char c : port)
        if (!is_digit(c)) return std::nullopt;
      while (port.size() > 1 && port.front() == '0') port.remove_prefix(1);
      const bool default_port = (u.scheme == "https" && port == "443") || (u.scheme == "http" && port == "80");
      if (!default_port) u.port = std::string(port);
    }
    for (char c : authority) u.host += lower(c);
    if (u.host.empty()) return std::nullopt;
  } else if (web) {
    return std::nullopt;  // a web address always has a host
  }
  const std::string_view path = rest.substr(0, rest.find_first_of("?#"));
  if (has_dot_segment(path)) return std::nullopt;
  if (web && path.empty()) u.rest.push_back('/');
  u.rest += rest;
  return u;
}

}  // namespace quarvel::context
