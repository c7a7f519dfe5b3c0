#pragma once
// The toolkit side of the desktop application, one file per concern: the
// window and its web view (window.cpp), the window state (window_state.cpp),
// the application scheme (scheme_handler.cpp), the page bridge
// (page_bridge.cpp), the file dialog (file_dialog.cpp), the page's downloads
// (downloads.cpp), drag and drop (drag_drop.cpp), the tray (tray.cpp), and the
// start, restart and setup services (desktop.cpp). Everything runs on the main
// thread except PageQueue pushes (from command and job threads), which only
// post a drain to the main loop.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/app_context.hpp"
#include "context/app_handle.hpp"
#include "shell/bridge.hpp"
#include "shell/dispatch.hpp"
#include "shell/handlers.hpp"
#include "shell/setup.hpp"

namespace quarvel::shell::gtk {

inline constexpr int kExitFailure = 101;
inline constexpr std::string_view kTarget = "quarvel::shell";

struct WindowState {
  int width = 0, height = 0, x = 0, y = 0;
  bool have_position = false, maximized = false, fullscreen = false, decorated = true;
};

class GtkWindowHandle : public Window {
 public:
  explicit GtkWindowHandle(GtkWindow* w) : w_(w) {}
  void show() override { gtk_widget_show(GTK_WIDGET(w_)); }
  void focus() override { gtk_window_present(w_); }
  void hide() override { gtk_widget_hide(GTK_WIDGET(w_)); }

 private:
  GtkWindow* w_;
};

struct Shell {
  std::vector<std::string> args;  // as the process got them, for a restart
  // The executable's path resolved at start: after an update has replaced the
  // file, /proc/self/exe names the old, deleted one.
  std::string executable;
  GtkApplication* gtk_app = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<GtkWindowHandle> window_handle;
  std::shared_ptr<const context::AppContext> context;
  std::unique_ptr<PageQueue> queue;
  std::shared_ptr<context::App> app;
  AppCommands commands;
  AppIndicator* tray = nullptr;
  bool started = false;
  bool page_spoke = false;     // the current page has sent its first command
  bool page_receives = false;  // and has taken a message from the native side
  PageRestarts page_restarts;  // the page's reloads after its web process ended
  int exit_code = 0;
  bool persist_window = false;
  std::string window_state_file;
  WindowState window_state;
};

// The one shell of the process, set before the event loop runs.
extern Shell* g_shell;

// desktop.cpp
Window* find_window(std::string_view label);
void quit_application();

// window.cpp: the window main with its web view, its signals connected.
void create_window(Shell& s);
// The context's icon as a pixbuf; null when it has none.
GdkPixbuf* icon_pixbuf(const context::Icon& icon);

// window_state.cpp: one JSON file in the configuration folder.
Status register_window_state(Shell& s);
void save_window_state(Shell& s);
void restore_window_state(Shell& s);
gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer);
gboolean on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer);

// scheme_handler.cpp: the embedded front end on the application's scheme.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer);

// page_bridge.cpp
void wake_main_loop();
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer);
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer);

// file_dialog.cpp: the page's "plugin:dialog|open".
void open_file_dialog(const nlohmann::json& args, Reply reply);

// downloads.cpp
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer);

// drag_drop.cpp: files dragged from outside become "drag-drop" events.
void accept_file_drops(WebKitWebView* view);

// tray.cpp
Status build_tray(Shell& s, const TrayDefinition& tray);

}  // namespace quarvel::shell::gtk
