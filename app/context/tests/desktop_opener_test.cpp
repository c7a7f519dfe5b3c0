#include "context/desktop_opener.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "storage/tests/fixture.hpp"

namespace quarvel::context {
namespace {

using quarvel::testing::TempDir;

// A stand-in opener that writes down what it got: its ignored signals, whether
// a descriptor of the parent reached it, and its arguments.
std::string write_stand_in(const TempDir& dir, int leaked_fd) {
  const std::string script = dir.write("opener.sh",
                                       "#!/bin/sh\n"
                                       "out=\"$(dirname \"$0\")/out.txt\"\n"
                                       "grep SigIgn /proc/$$/status > \"$out\"\n"
                                       "[ -e /proc/$$/fd/" +
                                           std::to_string(leaked_fd) +
                                           " ] && echo leaked >> \"$out\"\n"
                                           "read -r line && echo \"stdin: $line\" >> \"$out\"\n"
                                           "echo \"args: $#\" >> \"$out\"\n"
                                           "printf '%s\\n' \"$@\" >> \"$out\"\n");
  ::chmod(script.c_str(), 0755);
  return script;
}

TEST(DesktopOpener, StartsTheProgramWithACleanSlate) {
  TempDir dir;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // without close-on-exec, as a careless library might leave one
  const std::string script = write_stand_in(dir, fds[0]);
  auto old = ::signal(SIGPIPE, SIG_IGN);
  const std::string target = "/a folder/with 'quotes'; $(touch pwned)";
  auto pid = spawn_opener(script, target);
  ::signal(SIGPIPE, old);
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_TRUE(pid) << pid.error();
  int status = 0;
  ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);

  std::ifstream in(dir.file("out.txt"));
  std::string sig_line, line;
  std::getline(in, sig_line);
  ASSERT_TRUE(sig_line.starts_with("SigIgn:")) << sig_line;
  const uint64_t ignored = std::stoull(sig_line.substr(7), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << sig_line;
  std::vector<std::string> rest;
  while (std::getline(in, line)) rest.push_back(line);
  EXPECT_EQ(rest, (std::vector<std::string>{"args: 1", target}));
  EXPECT_FALSE(std::ifstream(dir.file("pwned")).good());
}

TEST(DesktopOpener, Failures) {
  DesktopOpener missing("/nonexistent/quarvel-opener");
  EXPECT_EQ(missing.open("/tmp").error(), "No such file or directory (os error 2)");
  DesktopOpener opener("/bin/true");
  EXPECT_EQ(opener.open("--help").error(), kDashTarget);
}

}  // namespace
}  // namespace quarvel::context
