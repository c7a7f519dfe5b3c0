#pragma once
// One buffered reader of a descriptor, split into protocol lines: a line ends at a
// line feed, one carriage return before it is dropped, the last line may lack the
// line feed, and lines have no length limit. A line that is not UTF-8 is consumed
// and reported as a read error, so reading can go on after it.
#include <string>
#include <vector>

namespace quarvel::io {

inline constexpr const char* kInvalidUtf8 = "stream did not contain valid UTF-8";

class LineReader {
 public:
  enum class Kind {
    line,          // text holds the line without its ending
    end,           // end of input, nothing pending
    invalid_text,  // a whole line was consumed; it is not UTF-8 (text: the error)
    io_error,      // the descriptor failed (text: the operating system's error)
  };
  struct Outcome {
    Kind kind;
    std::string text;
  };

  explicit LineReader(int fd, size_t buffer_size = 8192);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  Outcome next();
  // Whether a whole line is already buffered, so that next() needs no read.
  bool has_line() const;
  int fd() const { return fd_; }

 private:
  bool fill();  // false at end of input or on error (error_ then set)

  int fd_;
  std::vector<char> buf_;
  size_t pos_ = 0, len_ = 0;
  int error_ = 0;
};

}  // namespace quarvel::io
