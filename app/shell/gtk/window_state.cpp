// The window's size, position and modes, kept across runs.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "context/folders.hpp"
#include "shell/gtk/shell.hpp"

namespace quarvel::shell::gtk {

// Persistence stays off unless the config folder resolves, so a failure here leaves
// save_window_state a no-op. The state file sits in that folder as window-state.json.
Status register_window_state(Shell& s) {
  auto config = context::app_folder(context::FolderKind::config);
  if (!config) return fail(config.error());
  s.persist_window = true;
  s.window_state_file = *config + "/window-state.json";
  return {};
}

// Nothing is written before registration or before any size was recorded (width 0 means
// on_configure never ran on a visible window). The JSON goes to a ".tmp" sibling first and is then
// renamed over the real file, so an interrupted write leaves the previous state in place.
void save_window_state(Shell& s) {
  if (!s.persist_window || s.window_state_file.empty() || s.window_state.width <= 0) return;
  const WindowState& w = s.window_state;
  nlohmann::json j = {{"width", w.width},
                      {"height", w.height},
                      {"x", w.x},
                      {"y", w.y},
                      {"maximized", w.maximized},
                      {"fullscreen", w.fullscreen},
                      {"decorated", w.decorated},
                      {"hasPosition", w.have_position}};
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(s.window_state_file).parent_path(), ec);
  const std::string tmp = s.window_state_file + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << j.dump();
    // A failed write returns before the rename, so the old file is kept.
    if (!out) return;
  }
  std::filesystem::rename(tmp, s.window_state_file, ec);
}

void restore_window_state(Shell& s) {
  std::ifstream in(s.window_state_file);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  // Parsing is done without exceptions, so unreadable or non-object text leaves the current state
  // untouched. Missing or wrongly typed fields fall back to 0, false, or true for "decorated". For
  // example, {"width":800} gives width 800 and height 0, so no resize happens.
  auto j = nlohmann::json::parse(text.str(), nullptr, false);
  if (!j.is_object()) return;
  auto num = [&](const char* k) { return j.contains(k) && j[k].is_number_integer() ? j[k].get<int>() : 0; };
  auto flag = [&](const char* k, bool d) { return j.contains(k) && j[k].is_boolean() ? j[k].get<bool>() : d; };
  WindowState& w = s.window_state;
  w.width = num("width");
  w.height = num("height");
  w.x = num("x");
  w.y = num("y");
  w.have_position = flag("hasPosition", false);
  w.maximized = flag("maximized", false);
  w.fullscreen = flag("fullscreen", false);
  w.decorated = flag("decorated", true);
  if (w.width > 0 && w.height > 0) gtk_window_resize(s.window, w.width, w.height);
  if (w.have_position) gtk_window_move(s.window, w.x, w.y);
  if (w.maximized) gtk_window_maximize(s.window);
  if (w.fullscreen) gtk_window_fullscreen(s.window);
  gtk_window_set_decorated(s.window, w.decorated);
}

// The size and position are only taken while the window is visible and neither maximized nor
// fullscreen, so the saved geometry is the normal one to return to. This relies on on_window_state
// having set those flags already. Returning FALSE lets GTK go on handling the event.
gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer) {
  if (!g_shell) return FALSE;
  WindowState& w = g_shell->window_state;
  if (!w.maximized && !w.fullscreen && gtk_widget_get_visible(widget)) {
    gtk_window_get_size(GTK_WINDOW(widget), &w.width, &w.height);
    gtk_window_get_position(GTK_WINDOW(widget), &w.x, &w.y);
    w.have_position = true;
  }
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer) {
  if (!g_shell) return FALSE;
  // Each flag is read from its bit of the new state mask.
  g_shell->window_state.maximized = e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
  g_shell->window_state.fullscreen = e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
  return FALSE;
}

}  // namespace quarvel::shell::gtk
