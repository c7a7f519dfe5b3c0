/*
 * Implements the TextReader cursor over a JSON text, along with the error texts the record readers
 * build. A caller peeks at the next byte or kind, then calls a read_ step, or a begin_/next_/end_
 * sequence, that consumes exactly that value. Containers keep a per-level first-member flag in
 * first_, so every begin_object or begin_array needs its matching end call, with next_key or
 * next_element in between. Strings come back as views into the text, or into the caller's scratch
 * when they hold escapes. skip_value passes over any value without building it, using stack_
 * instead of recursion.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include <nlohmann/json.hpp>

#include "quarvel/base/json.hpp"
#include "quarvel/base/utf8.hpp"

namespace quarvel::json {
namespace {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kTrailingChars = "trailing characters";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kKeyNotString = "key must be a string";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedObjectSeparator = "expected `,` or `}`";
constexpr std::string_view kExpectedListSeparator = "expected `,` or `]`";
constexpr std::string_view kControlInString = "control character (\\u0000-\\u001F) found while parsing a string";

// The one-letter escapes and the bytes they stand for, place by place.
constexpr std::string_view kEscapeLetters = "\"\\/bfnrt";
// Must stay aligned with kEscapeLetters: the byte at place k is what the letter at place k stands
// for, so 'n' at place 5 gives the newline at place 5.
constexpr std::string_view kEscapedBytes = "\"\\/\b\f\n\r\t";
// The byte a one-letter escape stands for, or -1 when the letter is not one ('u' included).
int simple_escape(char letter) {
  const size_t k = kEscapeLetters.find(letter);
  // The unsigned-char cast keeps every found byte nonnegative, which leaves -1 free to mean no
  // simple escape.
  return k == std::string_view::npos ? -1 : static_cast<unsigned char>(kEscapedBytes[k]);
}

inline bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Bytes that end the fast scan through a string: quote, backslash, controls.
inline bool string_stop(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

// Picks the one- to four-byte form by range: U+00E9 gives 0xC3 (0xC0 | 0xE9 >> 6), then 0xA9 (0x80
// | 0x29).
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Code points that the quoted form of a found string shows as \u{..}: controls,
// format characters, separators other than the space, private use,
// noncharacters and the common combining marks.
bool shown_escaped(uint32_t cp) {
  struct Range {
    uint32_t lo, hi;
  };
  static constexpr Range kRanges[] = {
      {0x00, 0x1F},        {0x7F, 0xA0},     {0xAD, 0xAD},       {0x300, 0x36F},     {0x483, 0x489},
      {0x591, 0x5BD},      {0x600, 0x605},   {0x610, 0x61A},     {0x61C, 0x61C},     {0x64B, 0x65F},
      {0x6DD, 0x6DD},      {0x70F, 0x70F},   {0x1680, 0x1680},   {0x180E, 0x180E},   {0x1AB0, 0x1AFF},
      {0x1DC0, 0x1DFF},    {0x2000, 0x200F}, {0x2028, 0x202F},   {0x205F, 0x206F},   {0x20D0, 0x20F0},
      {0x3000, 0x3000},    {0xD800, 0xF8FF}, {0xFDD0, 0xFDEF},   {0xFE00, 0xFE0F},   {0xFE20, 0xFE2F},
      {0xFEFF, 0xFEFF},    {0xFFF9, 0xFFFB}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xE0100, 0xE01EF},
      {0xF0000, 0x10FFFF},
  };
  // Masking with 0xFFFE matches the last two code points of every plane at once, such as U+FFFE,
  // U+FFFF, U+1FFFE and U+10FFFF.
  if ((cp & 0xFFFE) == 0xFFFE) return true;
  for (const auto& r : kRanges)
    if (cp >= r.lo && cp <= r.hi) return true;
  return false;
}

// Decodes one code point at s[i] (U+FFFD for an invalid byte) and advances i.
uint32_t next_code_point(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  // The lead byte fixes the length: 0xC0 to 0xDF means two bytes, 0xE0 to 0xEF three, 0xF0 and
  // above four; a stray continuation byte (0x80 to 0xBF) gets length 0.
  int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  // A short, overlong, surrogate or otherwise invalid sequence yields U+FFFD and consumes only its
  // first byte, so decoding resumes at the very next byte.
  if (len == 0 || i + len > s.size() || !is_valid_utf8(s.substr(i, len))) {
    ++i;
    return 0xFFFD;
  }
  // 0x7F >> len keeps the lead byte's payload bits: mask 0x1F for two bytes, 0x0F for three, 0x07
  // for four. For 0xC3 0xA9 the lead gives 0x03, and the loop then makes (0x03 << 6) | 0x29 =
  // 0xE9.
  uint32_t cp = c & (0x7F >> len);
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

// 24 bytes hold any 64-bit value in decimal with its sign, which takes at most 20 characters; the
// result reads like integer `42`.
template <class Integer>
std::string integer_text(Integer v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return "integer `" + std::string(buf, r.ptr) + "`";
}

// "<prefix><found>, expected <expected>".
std::string found_expected(std::string_view prefix, std::string_view found, std::string_view expected) {
  // For example ("invalid type: ", "null", "a string") gives "invalid type: null, expected a
  // string".
  std::string s(prefix);
  s.append(found).append(", expected ").append(expected);
  return s;
}
// "<prefix>`<key>`".
std::string field_text(std::string_view prefix, std::string_view key) {
  // For example ("missing field ", "name") gives missing field `name`.
  std::string s(prefix);
  s.append("`").append(key).append("`");
  return s;
}

// A number as T, converted from the kind it was read as.
template <class T>
T number_as(const Number& n) {
  // Each case converts with a plain static_cast; the F64 case leaves the switch and converts n.f
  // at the final return.
  switch (n.type) {
    case Number::U64:
      return static_cast<T>(n.u);
    case Number::I64:
      return static_cast<T>(n.i);
    case Number::F64:
      break;
  }
  return static_cast<T>(n.f);
}

}  // namespace

// ---------------------------------------------------------------- error texts

std::string describe(const Number& n) {
  switch (n.type) {
    case Number::U64:
      return integer_text(n.u);
    case Number::I64:
      return integer_text(n.i);
    case Number::F64:
      break;
  }
  return "floating point `" + format_f64(n.f) + "`";
}

std::optional<float> nearest_f32(double v) {
  // Halfway between the largest float and 2^128: from there on the nearest
  // float is infinity. Compared as doubles, since converting a value beyond
  // the float range is undefined.
  constexpr double kRoundsToInfinity = 0x1.ffffffp127;
  // Written as a negated less-than so that NaN fails too, since it compares false with everything,
  // along with infinities and values past the threshold.
  if (!(std::fabs(v) < kRoundsToInfinity)) return std::nullopt;
  return static_cast<float>(v);
}

std::optional<float> nearest_f32(const Number& n) {
  // Every 64-bit integer lies within the float range.
  return n.type == Number::F64 ? nearest_f32(n.f) : std::optional<float>(number_as<float>(n));
}

std::string describe_string(std::string_view s) {
  std::string out = "string \"";
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = next_code_point(s, i);
    switch (cp) {
      case 0:
        out += "\\0";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '"':
        out += "\\\"";
        continue;
      default:
        break;
    }
    if (shown_escaped(cp)) {
      char buf[12];
      auto r = std::to_chars(buf, buf + sizeof buf, cp, 16);
      out += "\\u{";
      out.append(buf, r.ptr);
      out += "}";
    } else {
      append_utf8(out, cp);
    }
  }
  out += "\"";
  return out;
}

std::string describe(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::number_unsigned:
      return integer_text(v.get<uint64_t>());
    case nlohmann::json::value_t::number_integer:
      return integer_text(v.get<int64_t>());
    case nlohmann::json::value_t::number_float: {
      double d = v.get<double>();
      return std::isfinite(d) ? "floating point `" + format_f64(d) + "`" : "floating point `NaN`";
    }
    case nlohmann::json::value_t::string:
      return describe_string(v.get_ref<const std::string&>());
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "byte array";
  }
}

std::string invalid_type_text(std::string_view found, std::string_view expected) {
  return found_expected("invalid type: ", found, expected);
}
std::string invalid_value_text(std::string_view found, std::string_view expected) {
  return found_expected("invalid value: ", found, expected);
}
// For example (2, "struct X with 3 elements") gives "invalid length 2, expected struct X with 3
// elements".
std::string invalid_length_text(size_t length, std::string_view expected) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, length);
  std::string s = "invalid length ";
  s.append(buf, r.ptr).append(", expected ").append(expected);
  return s;
}
std::string missing_field_text(std::string_view key) { return field_text("missing field ", key); }
std::string duplicate_field_text(std::string_view key) { return field_text("duplicate field ", key); }

// ---------------------------------------------------------------- positions

std::string TextReader::position_suffix(size_t index) const {
  index = std::min(index, s_.size());
  std::string_view before = s_.substr(0, index);
  size_t nl = before.rfind('\n');
  size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
  // Lines are counted from the newlines before the current line's start, and the column is the
  // distance from that start. For the text ab, newline, cd with index 4, the line is 2 and the
  // column is 1, which names the c.
  size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.begin() + line_start, '\n'));
  char a[24], b[24];
  auto ra = std::to_chars(a, a + sizeof a, line);
  auto rb = std::to_chars(b, b + sizeof b, index - line_start);
  std::string out = " at line ";
  out.append(a, ra.ptr).append(" column ").append(b, rb.ptr);
  return out;
}

// With the 1-based columns of position_suffix, error_here names the byte just before the cursor,
// usually the one just consumed. error_at_next names the byte under the cursor.
std::string TextReader::error_here(std::string_view message) const {
  return std::string(message) + position_suffix(i_);
}

std::string TextReader::error_at_next(std::string_view message) const {
  return std::string(message) + position_suffix(i_ + 1);
}

std::string TextReader::error_after_space(std::string_view message) {
  skip_ws();
  return error_here(message);
}

// ---------------------------------------------------------------- scanning

void TextReader::skip_ws() {
  while (i_ < s_.size() && is_ws(s_[i_])) ++i_;
}

int TextReader::peek_byte() {
  skip_ws();
  return eof() ? -1 : static_cast<unsigned char>(s_[i_]);
}

// Classifies by the first byte only, so a malformed value such as nul or -x still gets a kind here
// and then fails in the step that reads it.
Kind TextReader::peek_kind() {
  switch (peek_byte()) {
    case -1:
      return Kind::End;
    case 'n':
      return Kind::Null;
    case 't':
    case 'f':
      return Kind::Bool;
    case '"':
      return Kind::String;
    case '[':
      return Kind::Array;
    case '{':
      return Kind::Object;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      return Kind::Number;
    default:
      return Kind::Other;
  }
}

Status TextReader::ident(std::string_view rest) {
  for (char expected : rest) {
    if (eof()) return fail(error_here(kEofValue));
    // The cursor advances before the compare, so a mismatch is reported at the wrong byte itself:
    // trux fails at the x.
    if (s_[i_++] != expected) return fail(error_here("expected ident"));
  }
  return {};
}

// The cursor is at 'n', 't' or 'f': checks and passes null, true or false.
Status TextReader::literal() {
  const char first = s_[i_++];
  return ident(first == 'n' ? "ull" : first == 't' ? "rue" : "alse");
}

// Checks the syntax of the number at the cursor and moves past it.
Status TextReader::scan_number(bool& is_float) {
  // Checks the grammar -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)? without converting; the
  // caller must have left the cursor on '-' or a digit.
  is_float = false;
  if (s_[i_] == '-') ++i_;
  if (eof()) return fail(error_here(kEofValue));
  char c = s_[i_++];
  if (c == '0') {
    // A leading zero may not be followed by a digit: 01 fails, pointing at the 1.
    if (!eof() && is_digit(s_[i_])) return fail(error_at_next(kInvalidNumber));
  } else if (c >= '1' && c <= '9') {
    while (!eof() && is_digit(s_[i_])) ++i_;
  } else {
    return fail(error_here(kInvalidNumber));
  }
  if (!eof() && s_[i_] == '.') {
    ++i_;
    size_t digits = 0;
    while (!eof() && is_digit(s_[i_])) ++i_, ++digits;
    // 1. at the end of the text reports EOF, while 1.x reports an invalid number.
    if (digits == 0) return fail(error_at_next(eof() ? kEofValue : kInvalidNumber));
    is_float = true;
  }
  if (!eof() && (s_[i_] == 'e' || s_[i_] == 'E')) {
    ++i_;
    if (!eof() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
    if (eof()) return fail(error_here(kEofValue));
    if (!is_digit(s_[i_++])) return fail(error_here(kInvalidNumber));
    while (!eof() && is_digit(s_[i_])) ++i_;
    // Either a fraction or an exponent makes the number a float, so 1e2 reads as F64 and never as
    // an integer.
    is_float = true;
  }
  return {};
}

// A token without fraction or exponent becomes U64 when non-negative and I64 when negative and
// representable; anything else, including integers beyond those ranges, is parsed as a double.
Result<Number> TextReader::parse_number() {
  const size_t start = i_;
  bool is_float;
  if (auto st = scan_number(is_float); !st) return fail(std::move(st.error()));
  std::string_view t = s_.substr(start, i_ - start);
  bool negative = t.front() == '-';
  Number n;
  if (!is_float) {
    std::string_view digits = negative ? t.substr(1) : t;
    uint64_t u = 0;
    // An integer past the uint64 range makes from_chars report out of range, so it falls through
    // to the double parse: 18446744073709551616 reads as F64.
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), u);
    if (r.ec == std::errc()) {
      if (!negative) {
        n.type = Number::U64;
        n.u = u;
        return n;
      }
      // -0 and integers below i64 read as floats, as this system's texts always have.
      if (u != 0 && u <= (uint64_t{1} << 63)) {
        n.type = Number::I64;
        // Negating in unsigned arithmetic wraps to the two's-complement bit pattern: u = 5 gives
        // 2^64 - 5, which converts to -5, and u = 2^63 gives the int64 minimum.
        n.i = static_cast<int64_t>(0 - u);
        return n;
      }
    }
  }
  n.type = Number::F64;
  auto r = std::from_chars(t.data(), t.data() + t.size(), n.f);
  if (r.ec == std::errc::result_out_of_range) {
    // Tell overflow from underflow by the decimal magnitude of the text.
    std::string_view m = negative ? t.substr(1) : t;
    size_t e = m.find_first_of("eE");
    std::string_view mant = m.substr(0, e);
    long long exp = 0;
    if (e != std::string_view::npos) {
      std::string_view es = m.substr(e + 1);
      bool eneg = !es.empty() && es.front() == '-';
      if (!es.empty() && (es.front() == '-' || es.front() == '+')) es.remove_prefix(1);
      for (char c : es) exp = std::min<long long>(exp * 10 + (c - '0'), 1'000'000'000);
      if (eneg) exp = -exp;
    }
    size_t dot = mant.find('.');
    std::string_view ip = mant.substr(0, dot);
    size_t nz = ip.find_first_not_of('0');
    long long magnitude;
    if (nz != std::string_view::npos) {
      // magnitude counts the integer digits from the first nonzero one; when the integer part is
      // all zeros, it is minus the count of leading zeros in the fraction.
      magnitude = static_cast<long long>(ip.size() - nz);
    } else {
      std::string_view fp = dot == std::string_view::npos ? std::string_view() : mant.substr(dot + 1);
      size_t fnz = fp.find_first_not_of('0');
      magnitude = -static_cast<long long>(fnz == std::string_view::npos ? fp.size() : fnz);
    }
    // A positive sum means the value is at least 1, so the failure was an overflow: 1e400 gives 1
    // + 400. Otherwise it was an underflow that reads as a signed zero: 1e-400 gives -399, and
    // 0.001e-330 gives -2 - 330.
    if (magnitude + exp > 0) return fail(error_here("number out of range"));
    n.f = negative ? -0.0 : 0.0;
  }
  return n;
}

Result<uint16_t> TextReader::hex4() {
  if (i_ + 4 > s_.size()) {
    i_ = s_.size();
    return fail(error_here(kEofString));
  }
  uint16_t n = 0;
  for (int k = 0; k < 4; ++k) {
    char c = s_[i_++];
    int v = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (v < 0) return fail(error_here(kInvalidEscape));
    // Accepts hex digits in either case, so 00e9 and 00E9 both give 0xE9; a bad digit fails with
    // the position at that digit.
    n = static_cast<uint16_t>((n << 4) | v);
  }
  return n;
}

Status TextReader::parse_escape(std::string& out) {
  if (eof()) return fail(error_here(kEofString));
  const char c = s_[i_++];
  if (const int byte = simple_escape(c); byte >= 0) {
    out.push_back(static_cast<char>(byte));
    return {};
  }
  if (c != 'u') return fail(error_here(kInvalidEscape));
  auto n1 = hex4();
  if (!n1) return fail(std::move(n1.error()));
  uint32_t cp = *n1;
  if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(error_here("lone leading surrogate in hex escape"));
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    for (char want : {'\\', 'u'}) {
      if (eof()) return fail(error_here(kEofString));
      if (s_[i_++] != want) return fail(error_here("unexpected end of hex escape"));
    }
    auto n2 = hex4();
    if (!n2) return fail(std::move(n2.error()));
    if (*n2 < 0xDC00 || *n2 > 0xDFFF) return fail(error_here("lone leading surrogate in hex escape"));
    cp = (((cp - 0xD800) << 10) | (*n2 - 0xDC00)) + 0x10000;
  }
  append_utf8(out, cp);
  return {};
}

// The cursor is just past the opening quote.
Result<std::string_view> TextReader::parse_string(std::string& scratch, bool validate) {
  // Without escapes, the result is a view into the text itself and scratch is untouched. From the
  // first escape on, scratch is cleared and collects the decoded string, and the result views
  // scratch. It then stays valid only while the caller leaves scratch alone.
  size_t start = i_;
  bool copied = false;
  for (;;) {
    while (i_ < s_.size() && !string_stop(static_cast<unsigned char>(s_[i_]))) ++i_;
    // The fast scan stops only at a quote, a backslash or a control byte, so the checks below see
    // exactly those three cases.
    if (eof()) return fail(error_here(kEofString));
    char c = s_[i_];
    if (c == '"') {
      std::string_view v;
      if (copied) {
        scratch.append(s_.substr(start, i_ - start));
        v = scratch;
      } else {
        v = s_.substr(start, i_ - start);
      }
      ++i_;
      // UTF-8 is checked on the finished, decoded string, and the error names the closing quote.
      if (validate && !is_valid_utf8(v)) return fail(error_here("invalid unicode code point"));
      return v;
    }
    if (c == '\\') {
      if (!copied) scratch.clear();
      copied = true;
      scratch.append(s_.substr(start, i_ - start));
      ++i_;
      if (auto st = parse_escape(scratch); !st) return fail(std::move(st.error()));
      start = i_;
      continue;
    }
    ++i_;
    return fail(error_here(kControlInString));
  }
}

// Skips a string's rest without decoding it; the cursor is past the opening quote.
Status TextReader::ignore_string() {
  for (;;) {
    while (i_ < s_.size() && !string_stop(static_cast<unsigned char>(s_[i_]))) ++i_;
    if (eof()) return fail(error_here(kEofString));
    char c = s_[i_];
    if (c == '"') {
      ++i_;
      return {};
    }
    if (c != '\\') return fail(error_here(kControlInString));
    ++i_;
    if (eof()) return fail(error_here(kEofString));
    const char letter = s_[i_++];
    if (letter == 'u') {
      auto h = hex4();
      if (!h) return fail(std::move(h.error()));
    } else if (simple_escape(letter) < 0) {
      return fail(error_here(kInvalidEscape));
    }
  }
}

// ---------------------------------------------------------------- values

std::string TextReader::invalid_type(std::string_view expected) {
  std::string found;
  switch (peek_kind()) {
    case Kind::End:
      return error_at_next(kEofValue);
    case Kind::Null:
    case Kind::Bool: {
      const char first = s_[i_];
      if (auto st = literal(); !st) return st.error();
      found = first == 'n' ? "null" : first == 't' ? "boolean `true`" : "boolean `false`";
      break;
    }
    case Kind::String: {
      ++i_;
      std::string scratch;
      auto s = parse_string(scratch, true);
      if (!s) return s.error();
      found = describe_string(*s);
      break;
    }
    case Kind::Array:
      found = "sequence";
      break;
    case Kind::Object:
      found = "map";
      break;
    case Kind::Number: {
      auto n = parse_number();
      if (!n) return n.error();
      found = describe(*n);
      break;
    }
    case Kind::Other:
      return error_at_next(kExpectedValue);
  }
  return invalid_type_text(found, expected) + position_suffix(i_);
}

Result<bool> TextReader::read_bool(std::string_view expected) {
  int b = peek_byte();
  if (b == 't' || b == 'f') {
    if (auto st = literal(); !st) return fail(std::move(st.error()));
    return b == 't';
  }
  return fail(invalid_type(expected));
}

Status TextReader::read_null(std::string_view expected) {
  if (peek_byte() == 'n') return literal();
  return fail(invalid_type(expected));
}

Result<std::string_view> TextReader::read_string(std::string& scratch, std::string_view expected) {
  if (peek_byte() == '"') {
    ++i_;
    return parse_string(scratch, true);
  }
  return fail(invalid_type(expected));
}

Result<std::string> TextReader::read_string(std::string_view expected) {
  std::string scratch;
  auto v = read_string(scratch, expected);
  if (!v) return fail(std::move(v.error()));
  return std::string(*v);
}

Result<Number> TextReader::read_number(std::string_view expected) {
  int b = peek_byte();
  if (b == '-' || (b >= '0' && b <= '9')) return parse_number();
  return fail(invalid_type(expected));
}

Result<uint64_t> TextReader::read_unsigned(uint64_t max, std::string_view expected) {
  auto n = read_number(expected);
  if (!n) return fail(std::move(n.error()));
  switch (n->type) {
    case Number::U64:
      // A u64 above max falls through to the invalid-value text, as a negative integer does; with
      // max 255, the value 300 gives invalid value: integer `300`. Floats are an invalid type even
      // when whole, such as 1.0.
      if (n->u <= max) return n->u;
      [[fallthrough]];
    case Number::I64:
      return fail(invalid_value_text(describe(*n), expected) + position_suffix(i_));
    case Number::F64:
      break;
  }
  return fail(invalid_type_text(describe(*n), expected) + position_suffix(i_));
}

Result<int64_t> TextReader::read_signed(int64_t min, int64_t max, std::string_view expected) {
  auto n = read_number(expected);
  if (!n) return fail(std::move(n.error()));
  switch (n->type) {
    case Number::U64:
      if (n->u <= static_cast<uint64_t>(max)) return static_cast<int64_t>(n->u);
      return fail(invalid_value_text(describe(*n), expected) + position_suffix(i_));
    case Number::I64:
      if (n->i >= min && n->i <= max) return n->i;
      return fail(invalid_value_text(describe(*n), expected) + position_suffix(i_));
    case Number::F64:
      break;
  }
  return fail(invalid_type_text(describe(*n), expected) + position_suffix(i_));
}

Result<double> TextReader::read_f64(std::string_view expected) {
  auto n = read_number(expected);
  if (!n) return fail(std::move(n.error()));
  return number_as<double>(*n);
}

Result<float> TextReader::read_f32(std::string_view expected) {
  auto n = read_number(expected);
  if (!n) return fail(std::move(n.error()));
  if (auto f = nearest_f32(*n)) return *f;
  return fail(invalid_value_text(describe(*n), expected) + position_suffix(i_));
}

// ---------------------------------------------------------------- containers

Status TextReader::begin_object(std::string_view expected) {
  // Pushes a first-member flag that next_key clears and end_object pops, which keeps the nesting
  // levels matched.
  if (peek_byte() != '{') return fail(invalid_type(expected));
  ++i_;
  first_.push_back(true);
  return {};
}

// Shared step of next_key and next_element. The first member needs no comma and each later one
// needs exactly one. The closing byte returns false without being consumed, so the matching end_
// call consumes it.
Result<bool> TextReader::advance_member(char close, std::string_view eof_text, std::string_view separator_text) {
  skip_ws();
  if (eof()) return fail(error_at_next(eof_text));
  char c = s_[i_];
  if (c == close) return false;
  bool first = !first_.empty() && first_.back();
  // [1 2] fails here at the 2 with the separator text, because the second member is not first and
  // no comma precedes it.
  if (c == ',' && !first) {
    ++i_;
    skip_ws();
  } else if (first) {
    first_.back() = false;
  } else {
    return fail(error_at_next(separator_text));
  }
  if (eof()) return fail(error_at_next(kEofValue));
  return true;
}

Result<std::optional<std::string_view>> TextReader::next_key(std::string& scratch) {
  auto more = advance_member('}', kEofObject, kExpectedObjectSeparator);
  if (!more) return fail(std::move(more.error()));
  if (!*more) return std::optional<std::string_view>();
  char c = s_[i_];
  if (c == '"') {
    ++i_;
    auto k = parse_string(scratch, true);
    if (!k) return fail(std::move(k.error()));
    return std::optional<std::string_view>(*k);
  }
  // A closing brace can reach this point only after a comma, since advance_member returns false
  // for one in first place: {"a":1,} is a trailing comma.
  if (c == '}') return fail(error_at_next(kTrailingComma));
  return fail(error_at_next(kKeyNotString));
}

Status TextReader::colon() {
  skip_ws();
  if (eof()) return fail(error_at_next(kEofObject));
  if (s_[i_] != ':') return fail(error_at_next(kExpectedColon));
  ++i_;
  return {};
}

Status TextReader::end_object() {
  skip_ws();
  if (eof()) return fail(error_at_next(kEofObject));
  char c = s_[i_];
  if (c == '}') {
    ++i_;
    if (!first_.empty()) first_.pop_back();
    return {};
  }
  return fail(error_at_next(c == ',' ? kTrailingComma : kTrailingChars));
}

Status TextReader::begin_array(std::string_view expected) {
  if (peek_byte() != '[') return fail(invalid_type(expected));
  ++i_;
  first_.push_back(true);
  return {};
}

Result<bool> TextReader::next_element() {
  auto more = advance_member(']', kEofList, kExpectedListSeparator);
  // A ] right after a comma is a trailing comma; in first place, advance_member has already
  // returned false for it.
  if (more && *more && s_[i_] == ']') return fail(error_at_next(kTrailingComma));
  return more;
}

// read_record stops after the schema's fields, so a longer array ends here: for a two-field
// record, [1,2,3] fails with trailing characters at the 3, and [1,2,] with a trailing comma.
Status TextReader::end_array() {
  skip_ws();
  if (eof()) return fail(error_at_next(kEofList));
  char c = s_[i_];
  if (c == ']') {
    ++i_;
    if (!first_.empty()) first_.pop_back();
    return {};
  }
  if (c == ',') {
    ++i_;
    skip_ws();
    if (!eof() && s_[i_] == ']') return fail(error_at_next(kTrailingComma));
  }
  return fail(error_at_next(kTrailingChars));
}

Status TextReader::end() {
  skip_ws();
  if (!eof()) return fail(error_at_next(kTrailingChars));
  return {};
}

// Iterative: the open brackets live in stack_, so any depth is fine.
Status TextReader::skip_value() {
  stack_.clear();
  for (;;) {
    // One value, or the opening bracket of one.
    bool opened = false;
    switch (peek_kind()) {
      case Kind::End:
        return fail(error_at_next(kEofValue));
      case Kind::Null:
      case Kind::Bool:
        if (auto st = literal(); !st) return st;
        break;
      case Kind::String:
        ++i_;
        if (auto st = ignore_string(); !st) return st;
        break;
      case Kind::Array:
      case Kind::Object:
        stack_.push_back(s_[i_++]);
        opened = true;
        break;
      case Kind::Number: {
        bool is_float;
        if (auto st = scan_number(is_float); !st) return st;
        break;
      }
      case Kind::Other:
        return fail(error_at_next(kExpectedValue));
    }
    if (stack_.empty()) return {};
    // After a value (or an opening bracket): a comma, or closing brackets.
    bool accept_comma = !opened;
    // After an opening bracket a comma is not allowed but an immediate close is, so [] and {}
    // pass; after a value, a comma moves on to the next member.
    for (;;) {
      skip_ws();
      if (eof()) return fail(error_at_next(stack_.back() == '[' ? kEofList : kEofObject));
      char d = s_[i_];
      char frame = stack_.back();
      if (d == ',' && accept_comma) {
        ++i_;
        break;
      }
      // A close must match the innermost bracket, and after it the enclosing container may
      // continue with a comma or close as well.
      if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
        ++i_;
        stack_.pop_back();
        if (stack_.empty()) return {};
        accept_comma = true;
        continue;
      }
      if (accept_comma) return fail(error_at_next(frame == '[' ? kExpectedListSeparator : kExpectedObjectSeparator));
      break;
    }
    // Inside an object, each member starts with a key string and a colon before its value. Tracing
    // {"a":[1]}: { is pushed, the key a and its colon are read, and [ is pushed. Then 1 is
    // scanned, and ] and } pop the stack, which ends the skip.
    if (stack_.back() == '{') {
      skip_ws();
      if (eof()) return fail(error_at_next(kEofObject));
      if (s_[i_] != '"') return fail(error_at_next(kKeyNotString));
      ++i_;
      if (auto st = ignore_string(); !st) return st;
      if (auto st = colon(); !st) return st;
    }
  }
}

}  // namespace quarvel::json
