#pragma once
// The driver's side of a worker's pipes: the request line and control words it
// writes, and the event lines it reads back. Both drivers (the command line and
// the desktop's job thread) use these, each with its own handling of what it reads.
#include <string>
#include <string_view>

#include "quarvel/base/result.hpp"
#include "worker/line_reader.hpp"
#include "worker/protocol.hpp"

namespace quarvel::worker {

// The request line with its line feed, in one write.
Status write_request(int fd, const Request& request);
// One control word with its line feed.
Status write_control_word(int fd, std::string_view word);

// Event lines from a worker's output, one at a time.
class EventReader {
 public:
  // Both drivers treat read_error and bad_text alike; only a reader that scans on
  // past a failure needs to tell them apart.
  enum class Kind {
    event,       // event and line hold the event and its text
    end,         // the worker closed its output
    read_error,  // error: the descriptor failed
    bad_text,    // error: a whole line was consumed and it is not UTF-8
    bad_event,   // error: the JSON reader's text for a line that is no event
  };
  struct Next {
    Kind kind;
    Event event;
    std::string line;
    std::string error;
  };

  explicit EventReader(int fd) : lines_(fd, 8192) {}
  Next next();

 private:
  io::LineReader lines_;
};

}  // namespace quarvel::worker
