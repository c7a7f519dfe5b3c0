/*
 * Checks the window handlers. Closing hides the window only when preferences hold minimizeToTray
 * as JSON true. The tray menu and a second launch show and focus the window labelled main.
 * Software renderers are recognised by name. PageRestarts limits how often a page whose process
 * ended is reloaded.
 */
#include "shell/handlers.hpp"

#include <gtest/gtest.h>

#include "../../cli/tests/support.hpp"
#include "storage/storage.hpp"

namespace quarvel::shell {
namespace {

// Records each call in order, so a test can see which window actions a handler took.
struct FakeWindow : Window {
  std::vector<std::string> calls;
  void show() override { calls.push_back("show"); }
  void focus() override { calls.push_back("focus"); }
  void hide() override { calls.push_back("hide"); }
};

TEST(Handlers, OnlyJsonTrueTurnsClosingIntoHiding) {
  using nlohmann::json;
  // The string "true", the number 1, null and an array all count as false; only the boolean true
  // hides.
  EXPECT_TRUE(close_hides_window({{"minimizeToTray", true}}));
  for (const json& prefs : {json::object(), json({{"minimizeToTray", false}}), json({{"minimizeToTray", "true"}}),
                            json({{"minimizeToTray", 1}}), json(nullptr), json::array()})
    EXPECT_FALSE(close_hides_window(prefs)) << prefs.dump();
}

TEST(Handlers, CloseRequestReadsThePreferencesEveryTime) {
  testing::TempDir dir;
  auto storage = Storage::open_inner(dir / "q.sqlite3", false, {});
  ASSERT_TRUE(storage);
  FakeWindow w;
  // True means hiding took over the close. The preferences are read from storage at each event, so
  // the set below takes effect with nothing reopened.
  EXPECT_FALSE(handle_window_event(w, WindowEvent::close_requested, storage->get()));
  ASSERT_TRUE((*storage)->set("preferences", {{"minimizeToTray", true}}));
  EXPECT_TRUE(handle_window_event(w, WindowEvent::close_requested, storage->get()));
  EXPECT_FALSE(handle_window_event(w, WindowEvent::other, storage->get()));
  ASSERT_TRUE((*storage)->set("preferences", {{"minimizeToTray", "true"}}));
  EXPECT_FALSE(handle_window_event(w, WindowEvent::close_requested, storage->get()));
  // Only the one close with JSON true hid the window; every other event left it alone.
  EXPECT_EQ(w.calls, (std::vector<std::string>{"hide"}));
  // No store yet: the record counts as empty.
  EXPECT_FALSE(handle_window_event(w, WindowEvent::close_requested, nullptr));
}

TEST(Handlers, TrayAndSecondLaunchBringTheMainWindowBack) {
  FakeWindow w;
  std::vector<std::string> asked;
  FindWindow find = [&](std::string_view label) -> Window* {
    asked.emplace_back(label);
    return label == "main" ? &w : nullptr;
  };
  int quits = 0;
  auto quit = [&] { ++quits; };
  // Menu ids are matched exactly: "Quit" with a capital does nothing, and only "quit" calls the
  // quit callback.
  tray_menu_handler(find, "show", quit);
  tray_menu_handler(find, "other", quit);
  tray_menu_handler(find, "Quit", quit);
  EXPECT_EQ(quits, 0);
  tray_menu_handler(find, "quit", quit);
  EXPECT_EQ(quits, 1);
  // The second launch's arguments and folder change nothing: the main window is shown and focused,
  // just as the tray's show item does.
  on_second_instance(find, {"quarvel", "/tmp/a.png"}, "/tmp");
  EXPECT_EQ(w.calls, (std::vector<std::string>{"show", "focus", "show", "focus"}));
  // Each of the two show paths looked up "main" once; the "other" and quit items looked up no
  // window.
  EXPECT_EQ(asked, (std::vector<std::string>{"main", "main"}));

  FindWindow none = [](std::string_view) -> Window* { return nullptr; };
  tray_menu_handler(none, "show", quit);  // nothing to show: nothing happens
  on_second_instance(none, {}, "");
}

TEST(Handlers, SoftwareRenderersAreKnownByTheirNames) {
  // Case is ignored, as "LLVMPIPE" shows, and a known name inside a longer string is enough.
  for (const char* name : {"llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe", "Mesa X11 swrast", "Google SwiftShader",
                           "Software Rasterizer", "LLVMPIPE"})
    EXPECT_TRUE(is_software_renderer(name)) << name;
  // A hardware string that mentions LLVM still does not count, and neither does an empty name.
  for (const char* name : {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)",
                           "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", "NVIDIA GeForce RTX 3060/PCIe/SSE2", ""})
    EXPECT_FALSE(is_software_renderer(name)) << name;
}

// The page comes back after every end of its process, except one that ends
// again and again: the fifth end within a minute is the last reloaded.
TEST(Handlers, PageReloadsAfterItsProcessEndsUnlessItKeepsEnding) {
  PageRestarts restarts;
  // Times are in milliseconds. Ends at 0 to 4000 are all reloaded, so five fall within one minute
  // and the next one is refused.
  for (int64_t at : {0, 1'000, 2'000, 3'000, 4'000}) EXPECT_TRUE(restarts.allow(at)) << at;
  EXPECT_FALSE(restarts.allow(5'000));
  EXPECT_FALSE(restarts.allow(59'999));
  // A minute after the first end, one more is taken again.
  EXPECT_TRUE(restarts.allow(60'000));
  // The refused ends at 5000 and 59999 do not fill the window, or 60000 would be refused too. At
  // 60500, the ends from 1000 to 4000 plus 60000 make five, so this one is refused.
  EXPECT_FALSE(restarts.allow(60'500));
  // Ends far apart are always reloaded.
  PageRestarts sparse;
  // Ends 30 s apart put at most three in any minute, below the limit.
  for (int64_t i = 0; i < 20; ++i) EXPECT_TRUE(sparse.allow(i * 30'000)) << i;
}

}  // namespace
}  // namespace quarvel::shell
