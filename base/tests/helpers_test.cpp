/*
 * Exercises the small base helpers: error text that ignores the process locale, strict and lossy
 * UTF-8 handling of maximal invalid sequences, the fixed timestamp layout, and a mutex wrapper
 * that refuses all later use once a callback has thrown inside it.
 */
#include <clocale>
#include <stdexcept>

#include <gtest/gtest.h>

#include "quarvel/base/os_error.hpp"
#include "quarvel/base/poison_mutex.hpp"
#include "quarvel/base/time.hpp"
#include "quarvel/base/utf8.hpp"

using namespace quarvel;

TEST(OsError, CLocaleTextWithNumber) {
  std::setlocale(LC_ALL, "pl_PL.UTF-8");  // may not exist; the text must not depend on it
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(13), "Permission denied (os error 13)");
  std::setlocale(LC_ALL, "C");
}

TEST(Utf8, LossyReplacesMaximalInvalidSequences) {
  struct Case {
    std::string in, out;
    bool valid;
  } cases[] = {
      {"plain", "plain", true},
      {"za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87", "za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87", true},
      {"a\xFFz", "a\xEF\xBF\xBDz", false},
      {"\xE2\x82", "\xEF\xBF\xBD", false},                              // truncated 3-byte sequence: one U+FFFD
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},  // surrogate
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", false},                  // overlong
  };
  // The surrogate case gives three replacements because A0 is outside ED's second-byte range. That
  // leaves bad at 1, and A0 and 80 then each fail as lone continuation bytes.
  for (auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
  }
}

TEST(Time, UtcTimestampForm) {
  using namespace std::chrono;
  // A leap day just before midnight checks the date fields along with zero padding of single-digit
  // milliseconds.
  sys_time<milliseconds> t = sys_days{2024y / 2 / 29} + 23h + 59min + 58s + 7ms;
  EXPECT_EQ(utc_timestamp(t), "2024-02-29T23:59:58.007Z");
  EXPECT_EQ(utc_timestamp(sys_days{1970y / 1 / 1}), "1970-01-01T00:00:00.000Z");
  // The 24 characters are 10 for the date, T, 12 for HH:MM:SS.mmm, and Z.
  EXPECT_EQ(utc_now().size(), 24u);
}

TEST(PoisonMutex, ExceptionPoisonsLaterUses) {
  PoisonMutex<int> m(1);
  EXPECT_EQ(*m.with([](int& v) { return ++v; }), 2);
  // The callback's exception passes out through with. After that, every call returns an error in
  // place of running the callback.
  EXPECT_THROW((void)m.with([](int&) -> int { throw std::runtime_error("x"); }), std::runtime_error);
  auto r = m.with([](int& v) { return v; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "poisoned lock: another task failed inside");
}
