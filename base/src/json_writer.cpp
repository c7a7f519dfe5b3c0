/*
 * Writes JSON text: numbers, strings and whole nlohmann::json trees, plus the scalar methods of
 * TextWriter. Floats are printed from their shortest round-trip digits, which layout places in
 * plain or exponent form depending on the decimal exponent and per-type thresholds. Strings are
 * escaped by escape_valid after invalid UTF-8 is replaced through utf8_lossy. Non-finite numbers
 * are written as null everywhere. dump_to walks a tree with its own stack instead of recursion.
 */
#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "quarvel/base/json.hpp"
#include "quarvel/base/utf8.hpp"

namespace quarvel::json {
namespace {

// Lays out the shortest digits the way readers of this system's texts have
// always seen them. `digits` hold no point; the value is 0.d1d2... * 10^kk.
void layout(std::string& out, bool negative, std::string_view digits, int kk, int max_kk, int min_kk) {
  if (negative) out.push_back('-');
  const int n = static_cast<int>(digits.size());
  // k counts the zeros needed after the digits; it is negative when the point falls inside or
  // before them.
  const int k = kk - n;
  if (k >= 0 && kk <= max_kk) {  // 1234e7 -> 12340000000.0
    out.append(digits);
    out.append(static_cast<size_t>(k), '0');
    out.append(".0");
  } else if (kk > 0 && kk <= max_kk) {  // 1234e-2 -> 12.34
    out.append(digits.substr(0, kk));
    out.push_back('.');
    out.append(digits.substr(kk));
  } else if (kk > min_kk && kk <= 0) {  // 1234e-6 -> 0.001234
    out.append("0.");
    out.append(static_cast<size_t>(-kk), '0');
    out.append(digits);
  } else {  // 1e30, 1.234e33
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits.substr(1));
    }
    out.push_back('e');
    char buf[8];
    // The printed exponent is kk - 1 because the mantissa is written as d.ddd rather than 0.dddd.
    auto r = std::to_chars(buf, buf + sizeof buf, kk - 1);
    out.append(buf, r.ptr);
  }
}

template <class F>
void append_float(std::string& out, F value, int max_kk, int min_kk) {
  if (value == 0) {
    // Zero is handled apart so that negative zero keeps its sign.
    out.append(std::signbit(value) ? "-0.0" : "0.0");
    return;
  }
  char buf[64];
  // Without a precision, to_chars gives the shortest digits that round-trip.
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  // buf holds [-]d[.ddd]e(+|-)xx
  std::string_view t(buf, r.ptr - buf);
  bool negative = t.front() == '-';
  if (negative) t.remove_prefix(1);
  size_t e = t.find('e');
  char digits[40];
  size_t n = 0;
  for (char c : t.substr(0, e))
    if (c != '.') digits[n++] = c;
  while (n > 1 && digits[n - 1] == '0') --n;
  int exp = 0;
  std::string_view es = t.substr(e + 1);
  if (!es.empty() && es.front() == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp);
  // For 12.34, to_chars gives "1.234e+01": digits "1234", exp 1, kk 2, printed as "12.34".
  layout(out, negative, std::string_view(digits, n), exp + 1, max_kk, min_kk);
}

constexpr char kHex[] = "0123456789abcdef";

void escape_valid(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Quote, backslash and control bytes below 0x20 are escaped; all other bytes, including
    // multi-byte UTF-8, pass through and are copied in runs starting at start.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.substr(start, i - start));
    start = i + 1;
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
  }
  out.append(s.substr(start));
  out.push_back('"');
}

void append_number(std::string& out, const nlohmann::json& v) {
  char buf[32];
  if (v.is_number_unsigned()) {
    auto r = std::to_chars(buf, buf + sizeof buf, v.get<uint64_t>());
    out.append(buf, r.ptr);
  } else if (v.is_number_integer()) {
    auto r = std::to_chars(buf, buf + sizeof buf, v.get<int64_t>());
    out.append(buf, r.ptr);
  } else {
    double d = v.get<double>();
    if (std::isfinite(d))
      append_f64(out, d);
    else
      out.append("null");
  }
}

}  // namespace

// f32 stays in plain form for decimal exponents (kk) up to 13 and above -6; f64 uses 16 and -5.
void append_f32(std::string& out, float value) { append_float(out, value, 13, -6); }
void append_f64(std::string& out, double value) { append_float(out, value, 16, -5); }

std::string format_f32(float value) {
  std::string s;
  append_f32(s, value);
  return s;
}

std::string format_f64(double value) {
  std::string s;
  append_f64(s, value);
  return s;
}

nlohmann::json f32_value(float value) {
  // A non-finite float becomes JSON null; a finite one is widened to double.
  if (!std::isfinite(value)) return nullptr;
  return static_cast<double>(value);
}

void append_string(std::string& out, std::string_view s) {
  if (is_valid_utf8(s))
    escape_valid(out, s);
  else
    escape_valid(out, utf8_lossy(s));
}

void TextWriter::key(std::string_view name) {
  // A comma goes before the key only when comma_ is set; it is then cleared because the key's
  // value comes next.
  if (comma_) out_->push_back(',');
  append_string(*out_, name);
  out_->push_back(':');
  comma_ = false;
}

void TextWriter::u64(uint64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_->append(buf, r.ptr);
}

void TextWriter::i64(int64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_->append(buf, r.ptr);
}

void TextWriter::f32(float v) {
  before_value();
  if (std::isfinite(v))
    append_f32(*out_, v);
  else
    out_->append("null");
}

void TextWriter::f64(double v) {
  before_value();
  if (std::isfinite(v))
    append_f64(*out_, v);
  else
    out_->append("null");
}

void TextWriter::strings(const std::vector<std::string>& list) {
  begin_array();
  for (const auto& s : list) string(s);
  end_array();
}

void dump_to(std::string& out, const nlohmann::json& root) {
  // An explicit stack: values built from outside input may nest deeply.
  struct Frame {
    const nlohmann::json* container;
    nlohmann::json::const_iterator it;
    // first suppresses the comma before a container's first element.
    bool first;
  };
  std::vector<Frame> stack;
  const nlohmann::json* v = &root;
  for (;;) {
    if (v) {
      switch (v->type()) {
        case nlohmann::json::value_t::object:
          out.push_back('{');
          // Frames point into the tree, which is only read here, so the pointers and iterators
          // stay valid.
          stack.push_back({v, v->cbegin(), true});
          break;
        case nlohmann::json::value_t::array:
          out.push_back('[');
          stack.push_back({v, v->cbegin(), true});
          break;
        case nlohmann::json::value_t::string:
          append_string(out, v->get_ref<const std::string&>());
          break;
        case nlohmann::json::value_t::boolean:
          out.append(v->get<bool>() ? "true" : "false");
          break;
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float:
          append_number(out, *v);
          break;
        default:  // null, and the binary and discarded kinds no text can hold
          out.append("null");
          break;
      }
      v = nullptr;
    }
    if (stack.empty()) return;
    Frame& f = stack.back();
    bool is_object = f.container->is_object();
    // An empty container closes right after it opens, giving {} or [].
    if (f.it == f.container->cend()) {
      out.push_back(is_object ? '}' : ']');
      stack.pop_back();
      continue;
    }
    if (!f.first) out.push_back(',');
    f.first = false;
    if (is_object) {
      append_string(out, f.it.key());
      out.push_back(':');
    }
    v = &*f.it;
    // The iterator advances before v is written, so the frame is ready when control returns to it.
    ++f.it;
  }
}

std::string dump(const nlohmann::json& value) {
  std::string out;
  dump_to(out, value);
  return out;
}

}  // namespace quarvel::json
