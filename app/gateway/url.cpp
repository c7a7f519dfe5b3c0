/*
 * Parses an absolute URL string into a Url. The scheme is split off first, then the fragment, then
 * the query, then the authority and the path. Each piece is percent-encoded with its own byte set,
 * and hosts are normalised through the IPv4, IPv6 and domain helpers. parse fills a fresh Url
 * field by field, and href joins those already serialised fields without encoding them again, so
 * each field must hold its final text. The helpers in the anonymous namespace work only on their
 * arguments; parse_authority writes straight into the Url being filled.
 */
#include "gateway/url.hpp"

#include <array>

#include "quarvel/base/utf8.hpp"

namespace quarvel::gateway::url {
namespace {

// Upper-case digits, so every escape written by percent_byte reads like "%2F", never "%2f".
constexpr char kHex[] = "0123456789ABCDEF";

// Fragment stands apart; SpecialQuery and Path each add characters to Query, and Userinfo adds
// more to Path.
enum class Set { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_set(unsigned char c, Set set) {
  // Control bytes, DEL and every byte of 0x80 or above are in every set, so a multi-byte UTF-8
  // character is escaped byte by byte: "é" (C3 A9) becomes "%C3%A9".
  if (c < 0x20 || c > 0x7E) return true;
  if (set == Set::C0) return false;
  if (set == Set::Fragment) return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
  const bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
  if (set == Set::Query) return query;
  if (set == Set::SpecialQuery) return query || c == '\'';
  const bool path = query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
  if (set == Set::Path) return path;
  return path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|';
}

// For c = 0x20, c >> 4 is 2 and c & 15 is 0, which gives "%20".
void percent_byte(std::string& out, unsigned char c) {
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}

// Appends rather than returns, so callers can build a Url field or a buffer one piece at a time.
void encode(std::string& out, std::string_view s, Set set) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set))
      percent_byte(out, c);
    else
      out.push_back(ch);
  }
}

// -1 marks a character that is not a hex digit, and every caller tests for it before using the
// value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A '%' that is not followed by two hex digits is kept as it is, so "%zz" and a trailing "%4" pass
// through unchanged while "%41" becomes "A".
std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Opaque hosts of non-special schemes are checked against this list only; '%' is not on it, so
// text that is already escaped passes.
bool forbidden_host(unsigned char c) {
  switch (c) {
    case 0:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
  }
  return false;
}
// Domains are checked after percent-decoding, so input "%25", which decodes to '%', is refused
// here along with control bytes and DEL.
bool forbidden_domain(unsigned char c) { return forbidden_host(c) || c < 0x20 || c == '%' || c == 0x7F; }

// This also decides which schemes are special: any scheme with a default port is, and file is
// added separately by parse.
std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// ---------------------------------------------------------------- IPv4

// One part of an IPv4 address: decimal, 0x-hex or 0-octal; capped well above
// 2^32 so that large parts still count as too large.
std::optional<uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  // A "0x" or "0X" prefix selects hex, and a leading 0 with more after it selects octal; a lone
  // "0" stays decimal, and a bare "0x" yields 0.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  uint64_t v = 0;
  for (char c : s) {
    int d = hex_value(c);
    // A digit outside the radix, such as '8' in octal "08" or 'a' in a decimal part, rejects the
    // whole part.
    if (d < 0 || d >= radix) return std::nullopt;
    // Saturating at 2^40 stops v * radix from overflowing uint64_t on very long input, while the
    // capped value still exceeds any part that is allowed.
    v = std::min<uint64_t>(v * radix + d, uint64_t{1} << 40);
  }
  return v;
}

// Always returns at least one part ("" gives [""], "a." gives ["a", ""]), so back() is valid for
// every caller.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

// Decides whether a special host must parse as IPv4. One trailing empty label is dropped, then the
// last label counts if it is all decimal digits or a valid IPv4 number such as "0x1f". "." and ""
// yield false.
bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  // Every part except the last must fit in one byte.
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  if (numbers.back() >= (uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 255);
    if (shift) out.push_back('.');
  }
  return out;
}

// ---------------------------------------------------------------- IPv6

std::optional<std::array<uint16_t, 8>> parse_ipv6(std::string_view s) {
  std::array<uint16_t, 8> a{};
  // compress holds the piece index where the "::" gap begins, or -1 while none has been seen.
  int piece = 0, compress = -1;
  size_t p = 0;
  const size_t n = s.size();
  // A leading ':' must begin "::", so ":1::" is refused.
  if (p < n && s[p] == ':') {
    if (p + 1 >= n || s[p + 1] != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (p < n) {
    if (piece == 8) return std::nullopt;
    if (s[p] == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    size_t len = 0;
    while (len < 4 && p < n && hex_value(s[p]) >= 0) value = value * 16 + hex_value(s[p++]), ++len;
    // A '.' after the hex digits means they began an embedded IPv4 address, so the pointer moves
    // back over them and they are read again as decimal.
    if (p < n && s[p] == '.') {
      // The dotted quad fills two pieces, so at most six pieces may come before it.
      if (len == 0 || piece > 6) return std::nullopt;
      p -= len;
      int seen = 0;
      while (p < n) {
        if (seen > 0) {
          if (s[p] != '.' || seen >= 4) return std::nullopt;
          ++p;
        }
        if (p >= n || !is_digit(s[p])) return std::nullopt;
        int part = -1;
        while (p < n && is_digit(s[p])) {
          int d = s[p++] - '0';
          // A part that starts with 0 may have no further digits, so "01" is refused.
          if (part == 0) return std::nullopt;
          part = part < 0 ? d : part * 10 + d;
          if (part > 255) return std::nullopt;
        }
        a[piece] = static_cast<uint16_t>(a[piece] * 0x100 + part);
        if (++seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (p < n && s[p] == ':') {
      // A colon after a piece must be followed by more input, so a trailing single colon, as in
      // "1:", fails.
      if (++p >= n) return std::nullopt;
    } else if (p < n) {
      return std::nullopt;
    }
    a[piece++] = static_cast<uint16_t>(value);
  }
  // The pieces parsed after the gap are swapped to the end of the array. For "::1", compress is 1
  // and a[1] holds 1, which moves to a[7]. For "1::2", a[0] keeps 1 and the 2 moves from a[2] to
  // a[7].
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(a[piece], a[compress + swaps - 1]);
      --piece, --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return a;
}

std::string serialize_ipv6(const std::array<uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces is compressed.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best_len) best = i, best_len = j - i;
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  // For [1,0,0,2,0,0,0,3] the run at index 4 wins and the output is "[1:0:0:2::3]". The ":"
  // written here stands for the skipped pieces, and it becomes "::" when the run starts at index
  // 0.
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    char buf[5];
    int len = 0;
    unsigned v = a[i];
    // Hex digits come out least significant first and are pushed back reversed, which gives lower
    // case with no leading zeros, and "0" for zero.
    do buf[len++] = "0123456789abcdef"[v & 15], v >>= 4;
    while (v);
    while (len) out.push_back(buf[--len]);
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// ---------------------------------------------------------------- hosts

std::optional<std::string> parse_host(std::string_view in, bool special) {
  // A bracketed host is IPv6 for every scheme and is written out again, so "[0:0::1]" becomes
  // "[::1]".
  if (!in.empty() && in.front() == '[') {
    if (in.size() < 2 || in.back() != ']') return std::nullopt;
    auto a = parse_ipv6(in.substr(1, in.size() - 2));
    if (!a) return std::nullopt;
    return serialize_ipv6(*a);
  }
  // Opaque hosts are neither decoded nor lower-cased; only control and non-ASCII bytes are
  // escaped.
  if (!special) {
    for (char c : in)
      if (forbidden_host(static_cast<unsigned char>(c))) return std::nullopt;
    std::string out;
    encode(out, in, Set::C0);
    return out;
  }
  // Special hosts are decoded before lower-casing, so "EX%41MPLE.com" and "example.com" both
  // become "example.com".
  std::string domain = percent_decode(in);
  for (char& c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;  // no IDNA mapping here
    c = lower(c);
  }
  if (domain.empty()) return std::nullopt;
  for (char c : domain)
    if (forbidden_domain(static_cast<unsigned char>(c))) return std::nullopt;
  if (ends_in_number(domain)) return parse_ipv4(domain);
  return domain;
}

// Splits "user:pass@host:port" into the URL. Fails as the standard does on an
// empty host, a bad host or a bad port.
bool parse_authority(std::string_view authority, bool special, Url& u) {
  std::string_view hostport = authority;
  // The last '@' ends the userinfo, so "a@b@host" has the userinfo "a@b", and its inner '@' is
  // escaped as %40.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    hostport = authority.substr(at + 1);
    // Credentials with no host after them fail, as in "user@".
    if (hostport.empty()) return false;
    // Only the first ':' separates the username from the password; any later colon stays in the
    // password as %3A.
    size_t colon = userinfo.find(':');
    encode(u.username, userinfo.substr(0, colon), Set::Userinfo);
    if (colon != std::string_view::npos) encode(u.password, userinfo.substr(colon + 1), Set::Userinfo);
  }
  bool brackets = false;
  size_t colon = std::string_view::npos;
  // A ':' inside brackets belongs to an IPv6 address, not to the port.
  for (size_t i = 0; i < hostport.size(); ++i) {
    if (hostport[i] == '[')
      brackets = true;
    else if (hostport[i] == ']')
      brackets = false;
    else if (hostport[i] == ':' && !brackets) {
      colon = i;
      break;
    }
  }
  std::string_view host = hostport.substr(0, colon);
  // An empty host fails for special schemes and whenever a port follows it; a wholly empty
  // non-special authority gives a host that is present but empty.
  if (host.empty() && (special || colon != std::string_view::npos)) return false;
  if (host.empty()) {
    u.host = "";
  } else {
    auto h = parse_host(host, special);
    if (!h) return false;
    u.host = std::move(*h);
  }
  if (colon != std::string_view::npos) {
    std::string_view digits = hostport.substr(colon + 1);
    uint32_t port = 0;
    for (char c : digits) {
      if (!is_digit(c)) return false;
      port = port * 10 + static_cast<uint32_t>(c - '0');
      if (port > 65535) return false;
    }
    if (!digits.empty() && port != default_port(u.scheme)) u.port = static_cast<uint16_t>(port);
  }
  return true;
}

// Dot segments are matched against the buffer after encoding, but the Path set never escapes '.',
// so any "%2e" here came from the input; either case is accepted.
bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool double_dot(std::string_view s) {
  // The length test turns away most segments before the lower-cased copy is made.
  if (s.size() != 2 && s.size() != 4 && s.size() != 6) return false;
  std::string t;
  for (char c : s) t.push_back(lower(c));
  return t == ".." || t == ".%2e" || t == "%2e." || t == "%2e%2e";
}

// The path state: segments with dot segments resolved, percent-encoded.
std::string parse_path(std::string_view in, bool special) {
  auto separator = [&](char c) { return c == '/' || (special && c == '\\'); };
  // One leading separator is dropped so that splitting yields no empty first segment: "/a/b"
  // splits into "a" and "b".
  if (!in.empty() && separator(in.front())) in.remove_prefix(1);
  std::vector<std::string> segments;
  std::string buffer;
  for (size_t i = 0;; ++i) {
    const bool at_end = i == in.size();
    // At the end of each segment, ".." removes the one before it and "." is dropped. At the very
    // end an empty segment is kept so the path ends in '/': "/a/b/.." gives "/a/" and "/a/.."
    // gives "/".
    if (at_end || separator(in[i])) {
      if (double_dot(buffer)) {
        if (!segments.empty()) segments.pop_back();
        if (at_end) segments.emplace_back();
      } else if (single_dot(buffer)) {
        if (at_end) segments.emplace_back();
      } else {
        // Ordinary segments are kept even when empty, so "/a//b" stays "/a//b" and an empty input
        // yields "/".
        segments.push_back(std::move(buffer));
      }
      buffer.clear();
      if (at_end) break;
      continue;
    }
    // Bytes are escaped one at a time with the Path set. A backslash in a special path never gets
    // here because it acts as a separator, and the segments are joined again with '/'.
    encode(buffer, in.substr(i, 1), Set::Path);
  }
  std::string out;
  for (const auto& s : segments) out.append("/").append(s);
  return out;
}

}  // namespace

std::optional<Url> parse(std::string_view raw) {
  if (!is_valid_utf8(raw)) return std::nullopt;
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string s;
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') s.push_back(c);

  Url u;
  // There is no base URL, so input without a scheme followed by ':', such as "example.com", fails.
  if (s.empty() || !is_alpha(s[0])) return std::nullopt;
  size_t i = 1;
  while (i < s.size() && (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
  if (i >= s.size() || s[i] != ':') return std::nullopt;
  for (size_t k = 0; k < i; ++k) u.scheme.push_back(lower(s[k]));
  // file counts as special for separators and host rules even though default_port has no entry for
  // it.
  const bool file = u.scheme == "file";
  const bool special = file || default_port(u.scheme).has_value();

  std::string_view rest = std::string_view(s).substr(i + 1);
  // The authority and the path both end at "?" or "#"; the query ends at "#".
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    // The fragment is cut at the first '#' before the query is looked for, so a '?' inside the
    // fragment stays there.
    u.fragment.emplace();
    encode(*u.fragment, rest.substr(hash + 1), Set::Fragment);
    rest = rest.substr(0, hash);
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.query.emplace();
    // Special schemes also escape the apostrophe in the query.
    encode(*u.query, rest.substr(q + 1), special ? Set::SpecialQuery : Set::Query);
    rest = rest.substr(0, q);
  }

  auto slash = [&](char c) { return c == '/' || (special && c == '\\'); };
  if (file) {
    if (rest.size() >= 2 && slash(rest[0]) && slash(rest[1])) {
      rest.remove_prefix(2);
      size_t end = 0;
      while (end < rest.size() && !slash(rest[end])) ++end;
      std::string_view host = rest.substr(0, end);
      u.host = "";
      if (!host.empty()) {
        auto h = parse_host(host, true);
        if (!h) return std::nullopt;
        if (*h != "localhost") u.host = std::move(*h);
      }
      rest.remove_prefix(end);
    }
    u.path = parse_path(rest, true);
  } else if (special) {
    while (!rest.empty() && slash(rest.front())) rest.remove_prefix(1);
    size_t end = 0;
    while (end < rest.size() && !slash(rest[end])) ++end;
    if (!parse_authority(rest.substr(0, end), true, u)) return std::nullopt;
    u.path = parse_path(rest.substr(end), true);
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    size_t end = rest.find('/');
    if (!parse_authority(rest.substr(0, end), false, u)) return std::nullopt;
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (!rest.empty()) u.path = parse_path(rest, false);
  } else if (rest.starts_with("/")) {
    u.path = parse_path(rest, false);
  } else {
    // A path that does not start with '/' gets only C0 escaping and no segment or dot handling:
    // "mailto:a@b" keeps "a@b".
    encode(u.path, rest, Set::C0);  // an opaque path
  }
  return u;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  // A host, even an empty one, brings back "//". Userinfo is written only when one of its parts is
  // non-empty, and the ':' only when there is a password.
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (path.starts_with("//")) {
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

// Each byte is judged on its own, so a UTF-8 "é" becomes "%C3%A9" and "a b&c" becomes "a+b%26c".
void form_urlencode(std::string& out, std::string_view bytes) {
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (is_alpha(ch) || is_digit(ch) || c == '*' || c == '-' || c == '.' || c == '_')
      out.push_back(ch);
    else if (c == ' ')
      out.push_back('+');
    else
      percent_byte(out, c);
  }
}

// The out.empty() test puts '&' only between pairs, even for an empty first pair, because every
// pair appends at least its '='.
std::string form_urlencoded(const std::vector<std::pair<std::string_view, std::string_view>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    form_urlencode(out, name);
    out.push_back('=');
    form_urlencode(out, value);
  }
  return out;
}

}  // namespace quarvel::gateway::url
