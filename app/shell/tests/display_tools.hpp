#pragma once
// For the tests that start a real window on a virtual display: whether the tools
// they run it under (xvfb-run, dbus-run-session, timeout) are installed.
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

namespace quarvel::testing {

// An executable of that name in one of PATH's folders.
inline bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

}  // namespace quarvel::testing
