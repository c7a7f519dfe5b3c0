/*
 * Checks the text form of the notification call's arguments, and that show returns quietly when no
 * session bus can be reached.
 */
#include "context/desktop_notifier.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

namespace quarvel::context {
namespace {

TEST(DesktopNotifier, CallArgumentsAndNoBus) {
  EXPECT_EQ(notify_arguments_text({"Quarvel", "Image processing finished.", std::nullopt}),
            "('Quarvel', 0, '', 'Quarvel', 'Image processing finished.', [], {}, -1)");
  // The invalid byte 0xFF comes out as the UTF-8 replacement character, and a sound becomes the
  // sound-name hint.
  EXPECT_EQ(notify_arguments_text({"Quarvel", "b\xFF", "message-new-instant"}),
            "('Quarvel', 0, '', 'Quarvel', 'b\xEF\xBF\xBD', [], {'sound-name': <'message-new-instant'>}, -1)");

  // No bus to reach: the notification is dropped without a word.
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string old = saved ? saved : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quarvel-test-bus", 1);
  DesktopNotifier(500).show({"Quarvel", "x", std::nullopt});
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", "/nonexistent", 1);
  // With no bus address set, the runtime folder points to a path that does not exist, so no
  // fallback bus is found either.
  DesktopNotifier(500).show({"Quarvel", "x", std::nullopt});
  if (saved) ::setenv("DBUS_SESSION_BUS_ADDRESS", old.c_str(), 1);
}

}  // namespace
}  // namespace quarvel::context
