/*
 * Checks and repairs UTF-8 text. valid_seq reads one sequence using the strict allowed range for
 * each lead byte. The checker stops at the first invalid sequence it finds, while the lossy copy
 * writes one U+FFFD for each maximal invalid prefix and then resumes after it.
 */
#include "quarvel/base/utf8.hpp"

#include <cstdint>

namespace quarvel {
namespace {

// Length of the valid sequence starting at i, or 0 when it is invalid; on an
// invalid sequence `bad` receives how many bytes form the maximal invalid prefix.
size_t valid_seq(std::string_view s, size_t i, size_t& bad) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t c = b(i);
  bad = 1;
  if (c < 0x80) return 1;
  size_t len;
  // Only the second byte's range depends on the lead byte. After E0 it must be at least A0, which
  // excludes overlong forms. After ED it must be at most 9F, which excludes surrogates. After F0
  // it must be at least 90, and after F4 at most 8F.
  uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF)
    len = 2;
  else if (c == 0xE0) {
    len = 3;
    lo = 0xA0;
  } else if (c >= 0xE1 && c <= 0xEC)
    len = 3;
  else if (c == 0xED) {
    len = 3;
    hi = 0x9F;
  } else if (c >= 0xEE && c <= 0xEF)
    len = 3;
  else if (c == 0xF0) {
    len = 4;
    lo = 0x90;
  } else if (c >= 0xF1 && c <= 0xF3)
    len = 4;
  else if (c == 0xF4) {
    len = 4;
    hi = 0x8F;
  } else
    return 0;
  for (size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) {
      // bad counts the lead byte plus the continuations accepted so far. For example, E2 82 at the
      // end of the input gives 2, so the whole pair becomes a single U+FFFD.
      bad = k;
      return 0;
    }
    uint8_t d = b(i + k);
    uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (d < l || d > h) {
      bad = k;
      return 0;
    }
  }
  return len;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  size_t bad;
  for (size_t i = 0; i < s.size();) {
    size_t n = valid_seq(s, i, bad);
    if (!n) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t bad;
  for (size_t i = 0; i < s.size();) {
    size_t n = valid_seq(s, i, bad);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      i += bad;
    }
  }
  return out;
}

}  // namespace quarvel
