// The release description, versions and dates as the updater reads and writes them.
#include <fmt/format.h>

#include <charconv>

#include "gateway/url.hpp"
#include "quarvel/base/json.hpp"
#include "quarvel/base/json_record.hpp"
#include "updates/updater.hpp"

namespace quarvel::updates {
namespace {

// Shared message for every malformed description; only a missing entry for this platform and a
// non-https package URL get texts of their own.
constexpr std::string_view kBadDescription = "The update endpoint sent a release description that cannot be read";

// True only for a non-empty run of ASCII digits. parse_version relies on the empty case failing,
// which is how "0..1" and a trailing dot are refused.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// core holds major, minor and patch, and pre holds the dot-separated pre-release identifiers. The
// identifiers are views into the parsed text, so a Version must not outlive that string.
struct Version {
  uint64_t core[3] = {0, 0, 0};
  std::vector<std::string_view> pre;
};

// Build metadata after '+' is cut off before anything else, so "0.1.3+build.5" reads as 0.1.3. A
// '-' in what remains then splits off the pre-release.
std::optional<Version> parse_version(std::string_view s) {
  if (size_t plus = s.find('+'); plus != std::string_view::npos) s = s.substr(0, plus);
  std::string_view pre;
  if (size_t dash = s.find('-'); dash != std::string_view::npos) {
    pre = s.substr(dash + 1);
    s = s.substr(0, dash);
    // A dash with nothing after it, as in "0.1.3-", is refused rather than read as a plain
    // release.
    if (pre.empty()) return std::nullopt;
  }
  Version v;
  for (int i = 0; i < 3; ++i) {
    size_t dot = s.find('.');
    std::string_view part = i < 2 ? s.substr(0, dot) : s;
    // Leading zeros are refused: "01" fails while "0" alone passes.
    if ((i < 2 && dot == std::string_view::npos) || !all_digits(part) || (part.size() > 1 && part[0] == '0'))
      return std::nullopt;
    // from_chars reports an error for a number beyond uint64_t, so an overlong part is refused
    // rather than wrapped.
    if (std::from_chars(part.data(), part.data() + part.size(), v.core[i]).ec != std::errc()) return std::nullopt;
    if (i < 2) s.remove_prefix(dot + 1);
  }
  // Splits the pre-release on dots. An empty identifier from "a..b", a leading dot or a trailing
  // dot such as "beta." makes the whole version invalid.
  while (!pre.empty()) {
    size_t dot = pre.find('.');
    std::string_view id = pre.substr(0, dot);
    if (id.empty()) return std::nullopt;
    v.pre.push_back(id);
    if (dot == std::string_view::npos) break;
    pre.remove_prefix(dot + 1);
    if (pre.empty()) return std::nullopt;
  }
  return v;
}

// Two all-digit identifiers are ordered by length first and then by text. For digits without
// leading zeros this is numeric order, e.g. "2" before "11", and it never overflows. A numeric
// identifier sorts before an alphanumeric one. Two alphanumeric identifiers compare by bytes, so
// "rc" follows "beta".
int compare_ids(std::string_view a, std::string_view b) {
  const bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a == b ? 0 : 1;
  }
  if (na != nb) return na ? -1 : 1;  // numeric identifiers sort first
  return a.compare(b) < 0 ? -1 : a == b ? 0 : 1;
}

// Reads exactly n digits from the front of s into out and consumes them. If fewer than n digits
// are there, s is left as it was and false is returned.
bool read_digits(std::string_view& s, size_t n, unsigned& out) {
  if (s.size() < n || !all_digits(s.substr(0, n))) return false;
  out = 0;
  for (size_t i = 0; i < n; ++i) out = out * 10 + static_cast<unsigned>(s[i] - '0');
  s.remove_prefix(n);
  return true;
}

// Consumes one character if it is any of `chars`. This lets a separator have several accepted
// spellings, such as "Tt " between the date and the time.
bool expect(std::string_view& s, std::string_view chars) {
  if (s.empty() || chars.find(s[0]) == std::string_view::npos) return false;
  s.remove_prefix(1);
  return true;
}

// Gregorian rule: 2024 and 2000 are leap years, while 1900 and 2025 are not.
bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// An absent or null key gives nullopt and leaves ok untouched. A non-string value also gives
// nullopt but clears ok, so the caller can read several fields and fail once.
std::optional<std::string> optional_text(const nlohmann::json& obj, const char* key, bool& ok) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_string())
    ok = false;
  else
    return it->get<std::string>();
  return std::nullopt;
}

}  // namespace

// Returns -1, 0 or 1 for a before, equal to or after b, or nullopt when either side fails to
// parse. The core parts decide first, then a release beats its pre-release, then identifiers are
// compared pair by pair.
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto x = parse_version(a), y = parse_version(b);
  if (!x || !y) return std::nullopt;
  for (int i = 0; i < 3; ++i)
    if (x->core[i] != y->core[i]) return x->core[i] < y->core[i] ? -1 : 1;
  // A pre-release sorts before its release.
  if (x->pre.empty() != y->pre.empty()) return x->pre.empty() ? 1 : -1;
  for (size_t i = 0; i < x->pre.size() && i < y->pre.size(); ++i)
    if (int c = compare_ids(x->pre[i], y->pre[i])) return c;
  // When every shared identifier ties, the longer list sorts later, so "1.0.0-alpha" comes before
  // "1.0.0-alpha.1".
  if (x->pre.size() != y->pre.size()) return x->pre.size() < y->pre.size() ? -1 : 1;
  return 0;
}

// A strict RFC 3339 reader: a four-digit year, two-digit fields and a required Z or ±hh:mm offset.
// Any text left after the offset fails. Seconds up to 60 admit a leap second.
std::optional<PublishDate> parse_rfc3339(std::string_view s) {
  PublishDate d;
  unsigned year = 0;
  if (!read_digits(s, 4, year) || !expect(s, "-") || !read_digits(s, 2, d.month) || !expect(s, "-") ||
      !read_digits(s, 2, d.day) || !expect(s, "Tt ") || !read_digits(s, 2, d.hour) || !expect(s, ":") ||
      !read_digits(s, 2, d.minute) || !expect(s, ":") || !read_digits(s, 2, d.second))
    return std::nullopt;
  d.year = year;
  if (!s.empty() && s[0] == '.') {
    s.remove_prefix(1);
    size_t n = 0;
    // Each fraction digit is weighted by scale, so ".25" gives 2·100000000 + 5·10000000 =
    // 250000000 ns. After nine digits scale is 0, and further digits are consumed but add nothing.
    uint32_t scale = 100000000;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') {
      d.nanosecond += static_cast<uint32_t>(s[n] - '0') * scale;  // beyond nine digits: dropped
      scale /= 10;
      ++n;
    }
    // A dot with no digit after it, as in "07.Z", is refused.
    if (n == 0) return std::nullopt;
    s.remove_prefix(n);
  }
  if (!s.empty() && (s[0] == 'Z' || s[0] == 'z')) {
    s.remove_prefix(1);
  } else {
    // The sign is read before expect consumes it. "-05:30" gives -(5·60+30)·60 = -19800 seconds,
    // while "-00:00" gives 0, the same as "+00:00".
    const bool minus = !s.empty() && s[0] == '-';
    unsigned oh = 0, om = 0;
    if (!expect(s, "+-") || !read_digits(s, 2, oh) || !expect(s, ":") || !read_digits(s, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    d.offset_seconds = static_cast<int32_t>((oh * 60 + om) * 60) * (minus ? -1 : 1);
  }
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The day is checked against its month only after everything is read, allowing February 29 only
  // in leap years. Hour 24 and any trailing text fail here.
  if (!s.empty() || d.month < 1 || d.month > 12 || d.day < 1 ||
      d.day > kDays[d.month - 1] + (d.month == 2 && leap(d.year) ? 1 : 0) || d.hour > 23 || d.minute > 59 ||
      d.second > 60)
    return std::nullopt;
  return d;
}

// The year is padded to four digits and gets a '-' when negative. The nanoseconds are padded to
// nine digits and their trailing zeros trimmed down to one digit, so 500000000 gives "5" and 0
// gives "0". The offset's absolute value is split into h:mm:ss, e.g. 45296 becomes 12:34:56.
std::string date_text(const PublishDate& d) {
  std::string out = d.year < 0 ? fmt::format("-{:04}", -d.year) : fmt::format("{:04}", d.year);
  std::string frac = fmt::format("{:09}", d.nanosecond);
  while (frac.size() > 1 && frac.back() == '0') frac.pop_back();
  const int32_t off = d.offset_seconds < 0 ? -d.offset_seconds : d.offset_seconds;
  out += fmt::format("-{:02}-{:02} {}:{:02}:{:02}.{} {}{:02}:{:02}:{:02}", d.month, d.day, d.hour, d.minute, d.second,
                     frac, d.offset_seconds < 0 ? '-' : '+', off / 3600, off / 60 % 60, off % 60);
  return out;
}

// Fills {{target}}, {{arch}} and {{current_version}}, each in both its literal and its
// %7B%7B…%7D%7D spelling. The search resumes after the inserted value, so a value that contains
// its own placeholder does not loop.
std::string fill_placeholders(std::string url, std::string_view target, std::string_view arch,
                              std::string_view current_version) {
  const std::pair<std::string_view, std::string_view> names[] = {
      {"target", target}, {"arch", arch}, {"current_version", current_version}};
  for (const auto& [name, value] : names) {
    for (const std::string& p : {fmt::format("{{{{{}}}}}", name), fmt::format("%7B%7B{}%7D%7D", name)}) {
      for (size_t at = url.find(p); at != std::string::npos; at = url.find(p, at + value.size()))
        url.replace(at, p.size(), value);
    }
  }
  return url;
}

// Gives an empty optional when the offered version is not newer, and a record otherwise. The body
// must be a single JSON object with nothing after it.
Result<std::optional<UpdateRecord>> read_description(std::string_view body, const UpdaterPlugin& plugin) {
  json::TextReader reader(body);
  auto value = json::read_value(reader, 32);
  if (!value || !reader.end() || !value->is_object()) return fail(std::string(kBadDescription));
  const nlohmann::json& v = *value;
  auto version = v.find("version");
  if (version == v.end() || !version->is_string()) return fail(std::string(kBadDescription));
  UpdateRecord rec;
  rec.version = version->get<std::string>();
  rec.current_version = plugin.current_version;
  auto order = compare_versions(rec.version, rec.current_version);
  if (!order) return fail(std::string(kBadDescription));
  // Equal, older, or a pre-release of the running version offers nothing. This is decided before
  // notes, date or platforms are read, so {"version":"0.1.2"} alone succeeds.
  if (*order <= 0) return std::optional<UpdateRecord>();

  // ok collects failures of notes and pub_date, and is checked together with platforms below.
  bool ok = true;
  rec.notes = optional_text(v, "notes", ok);
  if (auto date = optional_text(v, "pub_date", ok)) {
    rec.date = parse_rfc3339(*date);
    if (!rec.date) ok = false;
  }
  // The key is target-arch, e.g. "linux-x86_64". Entries for other platforms are never inspected,
  // so a malformed one does no harm.
  const std::string platform = plugin.target + "-" + plugin.arch;
  auto platforms = v.find("platforms");
  if (!ok || platforms == v.end() || !platforms->is_object()) return fail(std::string(kBadDescription));
  auto entry = platforms->find(platform);
  if (entry == platforms->end()) return fail(fmt::format("The update endpoint offers no package for {}", platform));
  if (!entry->is_object()) return fail(std::string(kBadDescription));
  auto url = entry->find("url");
  auto signature = entry->find("signature");
  if (url == entry->end() || !url->is_string() || signature == entry->end() || !signature->is_string())
    return fail(std::string(kBadDescription));
  auto parsed = gateway::url::parse(url->get<std::string>());
  if (!parsed || parsed->scheme != "https")
    return fail("The update endpoint announced a package address that is not an https URL");
  rec.download_url = parsed->href();
  rec.signature = signature->get<std::string>();
  // The verification key comes from the plugin, not from the description.
  rec.pubkey = plugin.pubkey;
  return std::optional<UpdateRecord>(std::move(rec));
}

std::string status_error(int status) {
  // The registered status codes with their reason phrases. 413 and 422 keep
  // the names most clients give them, from before their renaming ("Content
  // Too Large", "Unprocessable Content"); 418, reserved since, keeps the
  // phrase it was first given. 306, unused, and codes outside the registry
  // are named by their number alone.
  static const std::pair<int, const char*> kReasons[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // Starts as the bare number, which a matching entry replaces with "number reason". The result is
  // wrapped as "…status: `404 Not Found`".
  std::string part = std::to_string(status);
  for (const auto& [code, reason] : kReasons)
    if (code == status) part = fmt::format("{} {}", status, reason);
  return fmt::format("Download request failed with status: `{}`", part);
}

}  // namespace quarvel::updates
