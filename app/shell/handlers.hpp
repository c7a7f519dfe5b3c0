#pragma once
// The window, tray and second-launch behaviour, over small interfaces so that the
// decisions are tested without a display: closing hides the window when the user
// asked for it, the tray shows the window or quits, a second launch brings the
// running window to the front.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quarvel {
class Storage;
}

namespace quarvel::shell {

// One window as the handlers use it; failures of these requests are ignored.
class Window {
 public:
  virtual ~Window() = default;
  virtual void show() = 0;
  virtual void focus() = 0;
  virtual void hide() = 0;
};

// Windows by label; null when there is none of that label.
using FindWindow = std::function<Window*(std::string_view label)>;

// Only the JSON value true makes closing hide the window.
bool close_hides_window(const nlohmann::json& preferences);

enum class WindowEvent { close_requested, other };

// Returns true when the close request is cancelled (the window was hidden
// instead). The preferences are read afresh at every close request; no store
// reads as an empty record.
bool handle_window_event(Window& window, WindowEvent event, Storage* storage);

// "show": show and focus the window main; "quit": `quit` (exit status 0 through
// the shell's normal exit); any other id: nothing.
void tray_menu_handler(const FindWindow& find, std::string_view item_id, const std::function<void()>& quit);

// A second launch: the window main comes to the front; its arguments and working
// folder are not used (files named there are not imported).
void on_second_instance(const FindWindow& find, const std::vector<std::string>& args, std::string_view cwd);

// Whether an OpenGL renderer string names a renderer that draws on the CPU
// (Mesa's llvmpipe, softpipe and swrast, SwiftShader, a generic software
// rasteriser): composited drawing through it costs the page's process more CPU
// than drawing without hardware acceleration.
bool is_software_renderer(std::string_view gl_renderer);

// Whether the page is loaded again when its web process has ended: always,
// unless it ended kPageRestartLimit times within a minute, as a page that takes
// its process down at every load would for ever.
class PageRestarts {
 public:
  static constexpr size_t kPageRestartLimit = 5;
  static constexpr int64_t kWindowMs = 60'000;
  // Counts an end at `now_ms` (a monotonic clock) and answers whether to reload.
  bool allow(int64_t now_ms);

 private:
  std::deque<int64_t> recent_;
};

}  // namespace quarvel::shell
