#pragma once
// Reading the rest of an open file, shared by the cache and the log reader.
#include <string>

#include "quarvel/base/result.hpp"

namespace quarvel::preferences {

// Every byte from the descriptor's position to the end, or the OS error text.
Result<std::string> read_rest(int fd);

}  // namespace quarvel::preferences
