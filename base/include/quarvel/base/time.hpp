#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace quarvel {

// UTC time stamp "YYYY-MM-DDTHH:MM:SS.sssZ" (milliseconds, truncated).
std::string utc_timestamp(std::chrono::system_clock::time_point t);
std::string utc_now();
// Milliseconds since the Unix epoch.
int64_t unix_millis_now();

}  // namespace quarvel
