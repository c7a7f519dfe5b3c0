/*
 * Exercises ChildProcess against real system programs: data through both pipes, exit codes and
 * signals, the start failure text, descriptors not leaking into a second child, and the executable
 * path.
 */
#include "worker/child_process.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include "worker/fd_io.hpp"
#include "worker/line_reader.hpp"

namespace quarvel::io {
namespace {

TEST(ChildProcess, PipesBothWaysAndReportsTheExitCode) {
  auto c = ChildProcess::spawn("/bin/cat", {"cat"});
  ASSERT_TRUE(c.has_value()) << c.error();
  // The second line lacks its line feed; cat passes it through and the reader still returns it.
  ASSERT_TRUE(write_all(c->stdin_fd(), "one\ntwo").has_value());
  c->close_stdin();
  LineReader r(c->stdout_fd());
  EXPECT_EQ(r.next().text, "one");
  EXPECT_EQ(r.next().text, "two");
  EXPECT_EQ(r.next().kind, LineReader::Kind::end);
  EXPECT_EQ(c->wait().value(), 0);

  auto f = ChildProcess::spawn("/bin/sh", {"sh", "-c", "exit 3"});
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->wait().value(), 3);
}

TEST(ChildProcess, StartFailureIsTheSystemText) {
  auto c = ChildProcess::spawn("/nonexistent/quarvel-worker", {"x"});
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error(), "No such file or directory (os error 2)");
}

// A second child must not inherit the first one's input: it would keep that input
// open after its driver closed it, and the first child would never see the end.
TEST(ChildProcess, PipeEndsDoNotLeakIntoOtherChildren) {
  auto a = ChildProcess::spawn("/bin/cat", {"cat"});
  auto b = ChildProcess::spawn("/bin/cat", {"cat"});
  ASSERT_TRUE(a && b);
  a->close_stdin();
  pollfd p{a->stdout_fd(), POLLIN, 0};
  // Had b inherited a's input, a's cat would never end; the 10-second poll turns that into a
  // failure instead of a hang, and a read of 0 bytes is the end of a's output.
  ASSERT_EQ(::poll(&p, 1, 10000), 1);
  char ch;
  EXPECT_EQ(::read(a->stdout_fd(), &ch, 1), 0);
  EXPECT_EQ(a->wait().value(), 0);
  b->kill_and_reap();
}

TEST(ChildProcess, KilledChildReportsTheSignal) {
  auto c = ChildProcess::spawn("/bin/cat", {"cat"});
  ASSERT_TRUE(c.has_value());
  ::kill(c->pid(), SIGKILL);
  // SIGKILL is 9, so wait reports 137.
  EXPECT_EQ(c->wait().value(), 128 + SIGKILL);
}

TEST(ChildProcess, CurrentExecutableIsThisTest) {
  auto exe = current_executable();
  ASSERT_TRUE(exe.has_value());
  EXPECT_NE(exe->find("child_process_test"), std::string::npos);
}

}  // namespace
}  // namespace quarvel::io
