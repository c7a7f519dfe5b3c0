/*
 * Formats system-clock instants as ISO 8601 UTC text to the millisecond, and gives the current
 * time either as that text or as milliseconds since the Unix epoch.
 */
#include "quarvel/base/time.hpp"

#include <fmt/format.h>

namespace quarvel {

std::string utc_timestamp(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ms = floor<milliseconds>(t);
  // Flooring rather than truncating keeps an instant before the epoch on its own day, so the time
  // of day below never goes negative.
  auto day = floor<days>(ms);
  year_month_day ymd{day};
  hh_mm_ss<milliseconds> hms{ms - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", int(ymd.year()), unsigned(ymd.month()),
                     unsigned(ymd.day()), hms.hours().count(), hms.minutes().count(), hms.seconds().count(),
                     hms.subseconds().count());
}

// The layout is fixed-width, so the result is always 24 characters long.
std::string utc_now() { return utc_timestamp(std::chrono::system_clock::now()); }

int64_t unix_millis_now() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace quarvel
