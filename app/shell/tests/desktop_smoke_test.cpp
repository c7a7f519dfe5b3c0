// Starts the real executable in desktop mode on a virtual display: the window
// and its page come up, the page reaches the native side, a second launch hands
// over to the first and ends, and a termination request ends the first with 0.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../../cli/tests/support.hpp"
#include "shell/tests/display_tools.hpp"

namespace {

using quarvel::testing::on_path;

TEST(DesktopSmoke, WindowPageSecondLaunchAndQuit) {
  if (!on_path("xvfb-run") || !on_path("dbus-run-session")) GTEST_SKIP() << "xvfb-run or dbus-run-session missing";
  quarvel::testing::TempDir dir;
  const std::string out = dir / "result.txt";
  const std::string cmd = "timeout 90 xvfb-run -a dbus-run-session -- sh '" + std::string(SMOKE_SCRIPT) + "' '" +
                          std::string(QUARVEL_BINARY) + "' '" + dir.path.string() + "' >'" + out + "' 2>/dev/null";
  std::system(cmd.c_str());
  const std::string result = quarvel::testing::read_file(out);
  const std::string first = quarvel::testing::read_file(dir / "first.log");
  EXPECT_NE(result.find("page-loaded"), std::string::npos) << result << first;
  EXPECT_NE(result.find("bridge-connected"), std::string::npos) << result << first;
  EXPECT_NE(result.find("bridge-receiving"), std::string::npos) << result << first;
  EXPECT_NE(result.find("second-exit: 0"), std::string::npos) << result;
  EXPECT_NE(result.find("first-alive"), std::string::npos) << result;
  EXPECT_NE(result.find("first-exit: 0"), std::string::npos) << result << first;
  EXPECT_NE(first.find("window main shown"), std::string::npos) << first;
  // One window: the second launch never creates its own.
  const std::string second = quarvel::testing::read_file(dir / "second.log");
  EXPECT_EQ(second.find("window main shown"), std::string::npos) << second;

  EXPECT_TRUE(std::filesystem::exists(dir / "data/pl.corvantis.quarvel/quarvelon.sqlite3"));
  EXPECT_TRUE(std::filesystem::exists(dir / "data/pl.corvantis.quarvel/logs/Quarvel.log"));
}

}  // namespace

namespace {

// Without a display the desktop mode cannot start: our message, status 101.
TEST(DesktopStart, NoDisplayEndsWith101) {
  quarvel::testing::TempDir dir;
  const std::string err = dir / "stderr.txt";
  const std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY HOME='" + dir.path.string() + "' XDG_DATA_HOME= '" +
                          std::string(QUARVEL_BINARY) + "' >/dev/null 2>'" + err + "'";
  const int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
  EXPECT_EQ(quarvel::testing::read_file(err), "Nie można uruchomić Quarvel: cannot open display\n");
}

}  // namespace
