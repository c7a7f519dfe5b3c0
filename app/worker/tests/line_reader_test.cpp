/*
 * Checks LineReader's framing through a real pipe. A table of inputs is read with buffers of 1, 3
 * and 8192 bytes, so lines, carriage returns and multibyte characters fall across refills. A
 * write-only descriptor shows how read failures are reported.
 */
#include "worker/line_reader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "worker/fd_io.hpp"

namespace quarvel::io {
namespace {

using K = LineReader::Kind;

struct Case {
  const char* name;
  std::string bytes;
  std::vector<LineReader::Outcome> want;  // then end of input
};

std::vector<LineReader::Outcome> read_all(const std::string& bytes, size_t buffer) {
  int p[2];
  EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
  // Writing from another thread lets the reader drain the pipe as it goes, so an input larger than
  // the pipe's capacity cannot block the writer.
  std::thread writer([&] {
    (void)write_all(p[1], bytes);
    ::close(p[1]);
  });
  LineReader r(p[0], buffer);
  std::vector<LineReader::Outcome> out;
  for (;;) {
    auto o = r.next();
    if (o.kind == K::end) break;
    out.push_back(std::move(o));
  }
  EXPECT_EQ(r.next().kind, K::end);  // end stays end
  writer.join();
  ::close(p[0]);
  return out;
}

TEST(LineReader, FramingTable) {
  // The byte 0xff never occurs in UTF-8, so this first line is invalid.
  const std::string bad = "x\xff";
  const std::string long_line(20000, 'q');
  const Case cases[] = {
      {"empty input", "", {}},
      {"two lines", "a\nb\n", {{K::line, "a"}, {K::line, "b"}}},
      {"last line without line feed", "a\nb", {{K::line, "a"}, {K::line, "b"}}},
      {"crlf drops one cr", "pause\r\n", {{K::line, "pause"}}},
      {"only one cr dropped", "a\r\r\n", {{K::line, "a\r"}}},
      {"cr kept without line feed", "a\r", {{K::line, "a\r"}}},
      {"empty lines", "\n\n", {{K::line, ""}, {K::line, ""}}},
      {"invalid utf-8 line is consumed", bad + "\nok\n", {{K::invalid_text, kInvalidUtf8}, {K::line, "ok"}}},
      {"multibyte utf-8", "żądanie\n", {{K::line, "żądanie"}}},
      {"line longer than the buffer", long_line + "\nz", {{K::line, long_line}, {K::line, "z"}}},
  };
  // A one-byte buffer makes every byte a separate read; three bytes split multibyte characters and
  // CR-LF pairs at varied points.
  for (size_t buffer : {size_t{1}, size_t{3}, size_t{8192}}) {
    for (const auto& c : cases) {
      auto got = read_all(c.bytes, buffer);
      ASSERT_EQ(got.size(), c.want.size()) << c.name << " buffer " << buffer;
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].kind, c.want[i].kind) << c.name << " #" << i;
        EXPECT_EQ(got[i].text, c.want[i].text) << c.name << " #" << i;
      }
    }
  }
}

TEST(LineReader, DescriptorFailureIsAnIoErrorWithTheSystemText) {
  // A write-only descriptor cannot be read, so read fails with EBADF, error 9.
  int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  LineReader r(fd);
  auto o = r.next();
  EXPECT_EQ(o.kind, K::io_error);
  EXPECT_EQ(o.text, "Bad file descriptor (os error 9)");
  ::close(fd);
}

}  // namespace
}  // namespace quarvel::io
