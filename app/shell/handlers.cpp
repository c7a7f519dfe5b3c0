/*
 * These are the display-free decisions behind the GTK shell's callbacks, which reach windows only
 * through Window and FindWindow. They cover closing, the tray menu, a second launch, renderer
 * detection and page-reload throttling.
 */
#include "shell/handlers.hpp"

#include <cctype>

#include "context/app_context.hpp"
#include "preferences/preferences.hpp"
#include "storage/storage.hpp"

namespace quarvel::shell {

bool close_hides_window(const nlohmann::json& preferences) {
  return preferences::read_switch(preferences, "minimizeToTray");
}

// Only close requests are handled. Without a store the preferences are an empty object, so the
// window closes normally.
bool handle_window_event(Window& window, WindowEvent event, Storage* storage) {
  if (event != WindowEvent::close_requested) return false;
  const nlohmann::json prefs = storage ? preferences::read(*storage) : nlohmann::json::object();
  if (!close_hides_window(prefs)) return false;
  window.hide();
  return true;
}

namespace {
void bring_to_front(const FindWindow& find) {
  if (Window* w = find(context::kMainWindow)) {
    w->show();
    w->focus();
  }
}
}  // namespace

void tray_menu_handler(const FindWindow& find, std::string_view item_id, const std::function<void()>& quit) {
  if (item_id == "show") {
    bring_to_front(find);
  } else if (item_id == "quit") {
    quit();
  }
}

void on_second_instance(const FindWindow& find, const std::vector<std::string>&, std::string_view) {
  bring_to_front(find);
}

// The match is a case-insensitive substring test: "Mesa LLVMpipe" matches, while an empty string
// matches nothing.
bool is_software_renderer(std::string_view gl_renderer) {
  std::string lower(gl_renderer);
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view name : {"llvmpipe", "softpipe", "swrast", "swiftshader", "software rasterizer"})
    if (lower.find(name) != std::string::npos) return true;
  return false;
}

// Ends 60000 ms old or older are dropped first, and a refused end is not recorded. For example,
// ends at 0, 10, 20, 30 and 40 s are allowed and 50 s is refused. At 60 s the end from 0 s drops
// out, so a reload is allowed again.
bool PageRestarts::allow(int64_t now_ms) {
  while (!recent_.empty() && now_ms - recent_.front() >= kWindowMs) recent_.pop_front();
  if (recent_.size() >= kPageRestartLimit) return false;
  recent_.push_back(now_ms);
  return true;
}

}  // namespace quarvel::shell
