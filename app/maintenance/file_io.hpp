#pragma once
// Reading the rest of an open file, shared by the cache and the log reader.
#include <string>

#include "quarvel/base/result.hpp"

namespace quarvel::maintenance {

// Every byte from the descriptor's position to the end, or the OS error text.
Result<std::string> read_rest(int fd);
// The same, but never more than `limit` bytes, however far the file goes on.
Result<std::string> read_at_most(int fd, size_t limit);

}  // namespace quarvel::maintenance
