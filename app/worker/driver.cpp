/*
 * Frames a driver's writes to a worker as whole lines, and turns each line the worker prints into
 * a parsed event or a classified failure, taking one LineReader line per call.
 */
#include "worker/driver.hpp"

#include "worker/fd_io.hpp"

namespace quarvel::worker {

Status write_request(int fd, const Request& request) {
  std::string line = request.serialize();
  line += '\n';
  return io::write_all(fd, line);
}

Status write_control_word(int fd, std::string_view word) {
  std::string line(word);
  line += '\n';
  return io::write_all(fd, line);
}

EventReader::Next EventReader::next() {
  auto got = lines_.next();
  Next n{Kind::end, {}, {}, {}};
  switch (got.kind) {
    case io::LineReader::Kind::end:
      return n;
    case io::LineReader::Kind::invalid_text:
    case io::LineReader::Kind::io_error:
      // A failed descriptor and a non-UTF-8 line both pass the reader's text on as the error.
      n.kind = got.kind == io::LineReader::Kind::io_error ? Kind::read_error : Kind::bad_text;
      n.error = std::move(got.text);
      return n;
    case io::LineReader::Kind::line:
      break;
  }
  auto event = Event::deserialize(got.text);
  if (!event) {
    n.kind = Kind::bad_event;
    n.error = std::move(event.error());
    return n;
  }
  n.kind = Kind::event;
  n.event = std::move(*event);
  // The raw line is kept beside the parsed event.
  n.line = std::move(got.text);
  return n;
}

}  // namespace quarvel::worker
