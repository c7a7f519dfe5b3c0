#pragma once
// Raw descriptor I/O: writes that report the operating system's error text, so a
// reader that went away shows as "Broken pipe (os error 32)" rather than a lost
// stream state.
#include <string_view>

#include "quarvel/base/result.hpp"

namespace quarvel::io {

// Writes every byte, retrying after interruptions and short writes.
Status write_all(int fd, std::string_view bytes);

// Closes fd when it is open and marks it closed (-1).
void close_fd(int& fd);

}  // namespace quarvel::io
