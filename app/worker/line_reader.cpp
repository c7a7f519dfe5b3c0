/*
 * Splits a descriptor's bytes into lines through one fixed buffer: fill refills it only once pos_
 * has reached len_, and next gathers bytes across refills until a line feed or end of input.
 */
#include "worker/line_reader.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "quarvel/base/os_error.hpp"
#include "quarvel/base/utf8.hpp"

namespace quarvel::io {

// A zero size becomes one byte, so read always has room.
LineReader::LineReader(int fd, size_t buffer_size) : fd_(fd), buf_(buffer_size ? buffer_size : 1) {}

bool LineReader::fill() {
  for (;;) {
    ssize_t n = ::read(fd_, buf_.data(), buf_.size());
    if (n > 0) {
      pos_ = 0;
      len_ = static_cast<size_t>(n);
      return true;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    error_ = errno;
    return false;
  }
}

bool LineReader::has_line() const { return std::memchr(buf_.data() + pos_, '\n', len_ - pos_) != nullptr; }

LineReader::Outcome LineReader::next() {
  std::string line;
  bool got_any = false, ended = false;
  for (;;) {
    if (pos_ == len_) {
      if (!fill()) {
        // An error drops any partial line gathered so far and is reported once; error_ is cleared
        // so a later call reads again.
        if (error_ != 0) {
          int e = error_;
          error_ = 0;
          return {Kind::io_error, os_error_text(e)};
        }
        if (!got_any) return {Kind::end, {}};
        break;  // last line without its line feed
      }
    }
    got_any = true;
    const char* start = buf_.data() + pos_;
    const void* lf = std::memchr(start, '\n', len_ - pos_);
    if (lf) {
      size_t n = static_cast<const char*>(lf) - start;
      line.append(start, n);
      pos_ += n + 1;
      ended = true;
      break;
    }
    line.append(start, len_ - pos_);
    pos_ = len_;
  }
  // Only a line ended by a line feed loses a trailing carriage return, so "a\r" at end of input
  // stays as it is.
  if (ended && !line.empty() && line.back() == '\r') line.pop_back();
  if (!is_valid_utf8(line)) return {Kind::invalid_text, kInvalidUtf8};
  return {Kind::line, std::move(line)};
}

}  // namespace quarvel::io
