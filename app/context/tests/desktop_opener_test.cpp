/*
 * Runs DesktopOpener and spawn_opener against small shell scripts standing in for the desktop's
 * opener command; each script writes what it saw into files in a TempDir that the tests read back.
 * The tests cover the child's starting state and argument passing, how the command's exit or
 * continued running maps to success or kOpenRefused, the single request answered after
 * open_job_output, two opens running at once, and failures before a program runs.
 */
#include "context/desktop_opener.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "storage/tests/fixture.hpp"

namespace quarvel::context {
namespace {

using quarvel::testing::TempDir;

// A stand-in opener that writes down what it got: its ignored signals, whether
// a descriptor of the parent reached it, and its arguments.
std::string write_stand_in(const TempDir& dir, int leaked_fd) {
  // The script writes its SigIgn line, "leaked" if the given descriptor is open, a line read from
  // stdin, and its argument count and arguments one per line.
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
  // SIGPIPE is ignored in the parent so the test can see whether the child inherits that.
  auto old = ::signal(SIGPIPE, SIG_IGN);
  // Spaces, quotes, a semicolon and a command substitution: a shell reading the target would split
  // it or run touch.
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
  // SigIgn is a hex mask in which signal n is bit n-1; the bit must be clear in the child.
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << sig_line;
  std::vector<std::string> rest;
  while (std::getline(in, line)) rest.push_back(line);
  // Exactly these two lines: no "leaked" line, so the pipe's descriptor was closed in the child,
  // no stdin line, and the target arrived as one argument.
  EXPECT_EQ(rest, (std::vector<std::string>{"args: 1", target}));
  // No pwned file means no shell ever ran the target.
  EXPECT_FALSE(std::ifstream(dir.file("pwned")).good());
}

// A stand-in opener that notes each target in calls.txt and then acts out `body`.
std::string stand_in(const TempDir& dir, const std::string& name, const std::string& body) {
  const std::string script =
      dir.write(name, "#!/bin/sh\necho \"$1\" >> \"$(dirname \"$0\")/calls.txt\"\n" + body + "\n");
  ::chmod(script.c_str(), 0755);
  return script;
}

TEST(DesktopOpener, ReportsTheOpenerCommandsVerdict) {
  struct Case {
    const char* what;
    const char* body;
    bool opened;
  };
  const Case cases[] = {
      {"handed on", "exit 0", true},
      {"no program for it (xdg-open's 3)", "exit 3", false},
      {"the program failed (xdg-open's 4)", "exit 4", false},
      {"killed", "kill -9 $$", false},
      {"still running after the wait", "exec >/dev/null 2>&1; sleep 3", true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // A 300 ms wait: a program still running when it ends counts as handed on.
    DesktopOpener opener(stand_in(dir, "opener.sh", c.body), std::chrono::milliseconds(300));
    const auto r = opener.open("/some/folder");
    // Exit codes 3 and 4 and a kill all become kOpenRefused; exit 0 and still running succeed.
    EXPECT_EQ(r.has_value(), c.opened) << c.what;
    if (!c.opened) {
      EXPECT_EQ(r.error(), kOpenRefused) << c.what;
    }
  }
}

std::vector<std::string> calls_of(const TempDir& dir) {
  std::ifstream in(dir.file("calls.txt"));
  std::vector<std::string> calls;
  for (std::string line; std::getline(in, line);) calls.push_back(line);
  return calls;
}

// Only the page's request right after a job's own opening of its folder is
// answered from that opening; every other request, a user's repeat included,
// starts the opener command again.
TEST(DesktopOpener, OnlyTheRequestAfterAJobEndOpeningIsAnsweredFromIt) {
  using Step = std::pair<bool, const char*>;  // a job-end opening?, target
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::string> started;
  };
  const Case cases[] = {
      {"a user's second press", {{false, "/out"}, {false, "/out"}}, {"/out", "/out"}},
      {"the page after the job", {{true, "/out"}, {false, "/out"}}, {"/out"}},
      {"a press after the page's repeat", {{true, "/out"}, {false, "/out"}, {false, "/out"}}, {"/out", "/out"}},
      {"another folder after the job", {{true, "/out"}, {false, "/other"}, {false, "/out"}}, {"/out", "/other"}},
      {"a second job's end", {{true, "/out"}, {true, "/out"}, {false, "/out"}}, {"/out", "/out"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    DesktopOpener opener(stand_in(dir, "opener.sh", "exit 3"), std::chrono::milliseconds(1000));
    for (const auto& [job_end, target] : c.steps) {
      // Every started run exits 3, and a request answered from a job's opening gives the same
      // refusal, so every step fails alike; only calls.txt shows which steps started the command.
      const auto r = job_end ? opener.open_job_output(target) : opener.open(target);
      EXPECT_EQ(r.error(), kOpenRefused) << c.what;
    }
    // Example: in "the page after the job" the job's opening of /out starts the command and the
    // page's request is answered from it, leaving one call; with a second job end both job
    // openings start, and the page's request is again answered, leaving two.
    EXPECT_EQ(calls_of(dir), c.started) << c.what;
  }
}

// Two requests at once: the second starts while the first waits for its verdict.
// The stand-in succeeds only once both have started, and gives up after a while.
TEST(DesktopOpener, RequestsFromTwoThreadsStartSideBySide) {
  TempDir dir;
  // The script polls calls.txt up to 100 times, 0.05 s apart, and succeeds once two targets are
  // recorded, so both opens succeed only if the second started while the first was still waiting.
  const std::string script = stand_in(dir, "opener.sh",
                                      "calls=\"$(dirname \"$0\")/calls.txt\"\n"
                                      "for i in $(seq 100); do\n"
                                      "  [ \"$(wc -l < \"$calls\")\" -ge 2 ] && exit 0\n"
                                      "  sleep 0.05\n"
                                      "done\n"
                                      "exit 3");
  // 30 s outlasts the script's own five seconds of polling, so the script's exit decides the
  // outcome.
  DesktopOpener opener(script, std::chrono::seconds(30));
  Status first;
  std::thread other([&] { first = opener.open("/a"); });
  const Status second = opener.open("/b");
  other.join();
  EXPECT_TRUE(first.has_value()) << first.error();
  EXPECT_TRUE(second.has_value()) << second.error();
}

TEST(DesktopOpener, Failures) {
  DesktopOpener missing("/nonexistent/quarvel-opener");
  // The error text comes from failing to start a program that does not exist.
  EXPECT_EQ(missing.open("/tmp").error(), "No such file or directory (os error 2)");
  DesktopOpener opener("/bin/true");
  // /bin/true would succeed, so this error shows the target was refused for its leading dash.
  EXPECT_EQ(opener.open("--help").error(), kDashTarget);
}

}  // namespace
}  // namespace quarvel::context
