// The toolkit side of the desktop application. Everything here runs on the main
// thread except PageQueue pushes (from command and job threads), which only post
// a drain to the main loop.
#include "shell/desktop.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "context/app_context.hpp"
#include "context/folders.hpp"
#include "context/logger.hpp"
#include "context/platform.hpp"
#include "commands/processing.hpp"
#include "jobs/job_control.hpp"
#include "preferences/desktop_notifier.hpp"
#include "preferences/desktop_opener.hpp"
#include "quarvel/base/json.hpp"
#include "quarvel/base/utf8.hpp"
#include "quarvel/core/engine.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/dialog.hpp"
#include "shell/dispatch.hpp"
#include "shell/download.hpp"
#include "shell/handlers.hpp"
#include "shell/scheme.hpp"
#include "shell/setup.hpp"
#include "storage/storage.hpp"
#include "updates/updater.hpp"
#include "updates/updates.hpp"
#include "watch/loop.hpp"
#ifdef QUARVEL_PAGE_TEST_HOOKS
#include "shell/test_hooks/page_test_hooks.hpp"
#endif

namespace quarvel::shell {

namespace {

constexpr int kExitFailure = 101;
constexpr std::string_view kTarget = "quarvel::shell";

[[noreturn]] void fatal_start(std::string_view description) {
  std::fputs(fmt::format("Nie można uruchomić Quarvel: {}\n", description).c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(kExitFailure);
}

// ---- window state ------------------------------------------------------------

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

// ---- the shell -----------------------------------------------------------------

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
  int exit_code = 0;
  bool persist_window = false;
  std::string window_state_file;
  WindowState window_state;
};

Shell* g_shell = nullptr;

Window* find_window(std::string_view label) {
  if (!g_shell || label != context::kMainWindow || !g_shell->window_handle) return nullptr;
  return g_shell->window_handle.get();
}

void quit_application() {
  if (g_shell) g_application_quit(G_APPLICATION(g_shell->gtk_app));
}

// Window state: one JSON file in the configuration folder.
void save_window_state(Shell& s) {
  if (!s.persist_window || s.window_state_file.empty() || s.window_state.width <= 0) return;
  const WindowState& w = s.window_state;
  nlohmann::json j = {{"width", w.width},         {"height", w.height},       {"x", w.x},
                      {"y", w.y},                 {"maximized", w.maximized}, {"fullscreen", w.fullscreen},
                      {"decorated", w.decorated}, {"hasPosition", w.have_position}};
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(s.window_state_file).parent_path(), ec);
  const std::string tmp = s.window_state_file + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << j.dump();
    if (!out) return;
  }
  std::filesystem::rename(tmp, s.window_state_file, ec);
}

void restore_window_state(Shell& s) {
  std::ifstream in(s.window_state_file);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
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
  g_shell->window_state.maximized = e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
  g_shell->window_state.fullscreen = e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
  Shell& s = *g_shell;
  save_window_state(s);
  return handle_window_event(*s.window_handle, WindowEvent::close_requested, s.app->try_state<Storage>()) ? TRUE
                                                                                                          : FALSE;
}

// ---- the scheme ---------------------------------------------------------------

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto fail_request = [&](const std::string& text) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
  };
  auto path = app_request_path(uri ? uri : "");
  if (!path) return fail_request(path.error());
  auto response = serve(*g_shell->context, embedded_assets(), *path, [](std::string_view p) {
    context::log_debug(kTarget, fmt::format("Asset `{}` not found; fallback to index.html", p));
  });
  if (!response) return fail_request(response.error());
  auto* holder = new std::string(std::move(response->body));
  GBytes* bytes = g_bytes_new_with_free_func(holder->data(), holder->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, holder);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(r, response->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", response->content_type.c_str());
  for (const auto& [name, value] : response->headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(r, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, r);
  g_object_unref(r);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// ---- the bridge ---------------------------------------------------------------

// Notes once per page that the page takes messages.
void on_delivered(GObject* view, GAsyncResult* result, gpointer) {
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  if (!value) return;
  if (jsc_value_to_boolean(value) && g_shell && !g_shell->page_receives) {
    g_shell->page_receives = true;
    context::log_info(kTarget, "page bridge receiving");
  }
  g_object_unref(value);
}

gboolean drain_queue(gpointer) {
  if (!g_shell || !g_shell->view) return G_SOURCE_REMOVE;
  g_shell->queue->drain([](const std::string& message) {
    // Handed over as an argument, never pasted into script source.
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert_value(&args, "m", g_variant_new_string(message.c_str()));
    webkit_web_view_call_async_javascript_function(
        g_shell->view,
        "if (!window.__QUARVEL__ || !window.__QUARVEL__.receive) return false;"
        "window.__QUARVEL__.receive(m); return true;",
        -1, g_variant_dict_end(&args), nullptr, nullptr, nullptr, on_delivered, nullptr);
  });
  return G_SOURCE_REMOVE;
}

void wake_main_loop() { g_idle_add(drain_queue, nullptr); }

Reply reply_for(const std::string& id) {
  const uint64_t generation = g_shell->queue->generation();
  PageQueue* queue = g_shell->queue.get();
  return [queue, generation, id](Result<std::string> answer) {
    queue->push_answer(generation, answer_message(id, answer));
  };
}

// ---- file dialog ----------------------------------------------------------------

void open_file_dialog(const nlohmann::json& args, Reply reply) {
  auto options = read_dialog_options(args);
  if (!options) return reply(fail(options.error()));
#ifdef QUARVEL_PAGE_TEST_HOOKS
  if (auto scripted = test_hooks::dialog_answer(*options)) return reply(std::move(*scripted));
#endif
  const DialogOptions o = *options;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      o.title ? o.title->c_str() : nullptr, g_shell->window,
      o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, o.multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (o.default_path) {
    std::error_code ec;
    if (std::filesystem::is_directory(*o.default_path, ec))
      gtk_file_chooser_set_current_folder(chooser, o.default_path->c_str());
    else
      gtk_file_chooser_set_filename(chooser, o.default_path->c_str());
  }
  for (const auto& f : o.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& p : f.patterns) gtk_file_filter_add_pattern(filter, p.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
  }
  struct Pending {
    DialogOptions options;
    Reply reply;
  };
  auto* pending = new Pending{o, std::move(reply)};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                     std::vector<std::string> chosen;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       for (GSList* n = names; n; n = n->next) {
                         chosen.emplace_back(static_cast<char*>(n->data));
                         g_free(n->data);
                       }
                       g_slist_free(names);
                     }
                     p->reply(dialog_answer(p->options, chosen));
                     g_object_unref(d);
                   }),
                   pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// ---- the page's downloads -------------------------------------------------------

// Every download the page starts asks where to save it: the toolkit's save
// dialog (which asks before replacing a file), never a silent write into the
// downloads folder. The page hears how each one ended, by its document's address.
struct DownloadState {
  std::string url;
  bool reported = false;
};

constexpr const char* kDownloadData = "quarvel-download";

void report_download(WebKitDownload* download, DownloadStatus status, std::string_view error = {}) {
  auto* state = static_cast<DownloadState*>(g_object_get_data(G_OBJECT(download), kDownloadData));
  if (!state || state->reported) return;
  state->reported = true;
  const std::string payload = download_outcome(state->url, status, error);
  if (status == DownloadStatus::failed) context::log_warn(kTarget, fmt::format("download failed: {}", error));
#ifdef QUARVEL_PAGE_TEST_HOOKS
  test_hooks::log_line(std::string(kDownloadEvent) + " " + payload);
#endif
  if (g_shell && g_shell->app) (void)g_shell->app->emit(kDownloadEvent, payload);
}

// Starts writing to the chosen file, or cancels when nothing was chosen (the
// download then fails as cancelled by the user).
void choose_destination(WebKitDownload* download, const std::optional<std::string>& path) {
  if (!path || path->empty()) return webkit_download_cancel(download);
  // The dialog has already asked before replacing an existing file.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, path->c_str());
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer) {
  const std::string name = offered_file_name(suggested ? suggested : "");
#ifdef QUARVEL_PAGE_TEST_HOOKS
  if (auto scripted = test_hooks::save_dialog_answer(name)) {
    if (!*scripted) {
      report_download(download, DownloadStatus::failed, scripted->error());
      webkit_download_cancel(download);
    } else {
      choose_destination(download, **scripted);
    }
    return TRUE;
  }
#endif
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, g_shell ? g_shell->window : nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  std::error_code ec;
  gtk_file_chooser_set_current_folder(chooser, downloads && std::filesystem::is_directory(downloads, ec)
                                                   ? downloads
                                                   : g_get_home_dir());
  gtk_file_chooser_set_current_name(chooser, name.c_str());
  g_object_ref(download);  // kept until the dialog answers
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     auto* download = static_cast<WebKitDownload*>(data);
                     std::optional<std::string> path;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                         path = file;
                         g_free(file);
                       }
                     }
                     choose_destination(download, path);
                     g_object_unref(download);
                     g_object_unref(d);
                   }),
                   download);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return TRUE;
}

void on_download_failed(WebKitDownload* download, GError* error, gpointer) {
  if (error && g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
    report_download(download, DownloadStatus::cancelled);
  else
    report_download(download, DownloadStatus::failed, error ? error->message : "Download failed");
}

void on_download_finished(WebKitDownload* download, gpointer) {
  // After a failure WebKit still ends with this signal; the failure was reported.
  report_download(download, DownloadStatus::saved);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  g_object_set_data_full(G_OBJECT(download), kDownloadData, new DownloadState{uri ? uri : ""},
                         [](gpointer p) { delete static_cast<DownloadState*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), nullptr);
}

// ---- drag and drop of files from outside ---------------------------------------

struct DragState {
  bool inside = false;
  bool dropping = false;
  guint leave_source = 0;
};
DragState g_drag;

bool carries_files(GdkDragContext* context) {
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(t->data));
    const bool uri_list = name && std::strcmp(name, "text/uri-list") == 0;
    g_free(name);
    if (uri_list) return true;
  }
  return false;
}

void emit_drag(const char* type, const std::vector<std::string>* paths, int x, int y) {
  nlohmann::json payload = {{"type", type}};
  if (paths) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& p : *paths) list.push_back(utf8_lossy(p));
    payload["paths"] = std::move(list);
    payload["position"] = {{"x", x}, {"y", y}};
  }
  (void)g_shell->app->emit("drag-drop", payload.dump());
}

void request_files(GtkWidget* widget, GdkDragContext* context, guint time) {
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!carries_files(context)) return FALSE;  // the page's own drags stay the page's
  if (g_drag.leave_source) {
    g_source_remove(g_drag.leave_source);
    g_drag.leave_source = 0;
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  if (!g_drag.inside) {
    g_drag.inside = true;
    request_files(widget, context, time);  // "enter" once the paths are known
  }
  return TRUE;
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!carries_files(context)) return FALSE;
  if (g_drag.leave_source) {
    g_source_remove(g_drag.leave_source);
    g_drag.leave_source = 0;
  }
  g_drag.inside = g_drag.dropping = true;
  request_files(widget, context, time);
  return TRUE;
}

void on_drag_leave(GtkWidget*, GdkDragContext* context, guint, gpointer) {
  if (!g_drag.inside || !carries_files(context)) return;
  // GTK sends a leave just before every drop: wait a moment to tell them apart.
  if (g_drag.leave_source) g_source_remove(g_drag.leave_source);
  g_drag.leave_source = g_timeout_add(100, [](gpointer) -> gboolean {
    g_drag.leave_source = 0;
    if (g_drag.inside && !g_drag.dropping) {
      g_drag.inside = false;
      emit_drag("leave", nullptr, 0, 0);
    }
    return G_SOURCE_REMOVE;
  }, nullptr);
}

void on_drag_data(GtkWidget*, GdkDragContext* context, gint x, gint y, GtkSelectionData* data, guint, guint time,
                  gpointer) {
  if (!carries_files(context) || !g_drag.inside) return;
  std::vector<std::string> paths;
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** u = uris; *u; ++u) {
      if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
        paths.emplace_back(file);
        g_free(file);
      }
    }
    g_strfreev(uris);
  }
  if (g_drag.dropping) {
    emit_drag("drop", &paths, x, y);
    gtk_drag_finish(context, TRUE, FALSE, time);
    g_drag = {};
  } else {
    emit_drag("enter", &paths, x, y);
  }
}

// Plugin commands the shell serves itself; the rest go to the command table.
void handle_command(context::App& app, BridgeRequest request, Reply reply) {
  if (request.command == "plugin:opener|open_url") {
    auto url = request.args.find("url");
    if (url == request.args.end() || !url->is_string()) return reply(fail("invalid args `url` for command `open_url`: expected a string"));
    const std::string target = url->get<std::string>();
    if (auto ok = context::check_url_scope(*app.context().permissions, request.grants, target); !ok)
      return reply(fail(ok.error()));
    auto* opener = app.try_state<context::Opener>();
    if (!opener) return reply(fail("Opener is not available"));
    auto opened = opener->open(target);
    return reply(opened ? Result<std::string>("null") : fail(opened.error()));
  }
  if (request.command == "plugin:dialog|open") return open_file_dialog(request.args, std::move(reply));
  if (context::is_plugin_command(request.command)) return reply(fail("Command " + request.command + " not found"));
  g_shell->commands.handler(app, std::move(request), std::move(reply));
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  Shell& s = *g_shell;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) {
    context::log_warn(kTarget, "Bridge message is not a text");
    return;
  }
  gchar* text = jsc_value_to_string(value);
  if (!s.page_spoke) {
    s.page_spoke = true;
    context::log_info(kTarget, "page bridge connected");
  }
  const char* uri = webkit_web_view_get_uri(s.view);
  const CallerPage caller{context::kMainWindow, uri ? uri : ""};
  if (!handle_message(*s.app, caller, text, handle_command, reply_for)) context::log_warn(kTarget, "Bridge message dropped");
  g_free(text);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) {
    g_shell->queue->new_page();
    g_shell->page_spoke = false;
    g_shell->page_receives = false;
  }
  if (event == WEBKIT_LOAD_FINISHED) {
    const char* uri = webkit_web_view_get_uri(view);
    context::log_info(kTarget, fmt::format("page loaded: {}", uri ? uri : ""));
#ifdef QUARVEL_PAGE_TEST_HOOKS
    test_hooks::page_loaded(view);
#endif
  }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
    // The page's own in-memory documents are only ever saved, never shown.
    if (uri && is_page_document_url(uri)) {
      webkit_policy_decision_download(decision);
      return TRUE;
    }
    // The page never leaves the application's own origin.
    if (!uri || !context::is_app_url(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;
}

// ---- window and tray ----------------------------------------------------------

GdkPixbuf* icon_pixbuf(const context::Icon& icon) {
  if (icon.width == 0 || icon.rgba.size() != size_t(icon.width) * icon.height * 4) return nullptr;
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* p = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width), int(icon.height),
                                           int(icon.width) * 4);
  g_bytes_unref(bytes);
  return p;
}

Result<std::string> folder_or_fail(context::FolderKind kind) { return context::app_folder(kind); }

void create_window(Shell& s) {
  const context::WindowConfig* cfg = s.context->config.window(context::kMainWindow);
  context::WindowConfig fallback;
  if (!cfg) cfg = &fallback;
  s.window = GTK_WINDOW(gtk_application_window_new(s.gtk_app));
  s.window_handle = std::make_unique<GtkWindowHandle>(s.window);
  gtk_window_set_title(s.window, cfg->title.c_str());
  gtk_window_set_default_size(s.window, int(cfg->width), int(cfg->height));
  if (cfg->min_width || cfg->min_height) {
    GdkGeometry g{};
    g.min_width = int(cfg->min_width.value_or(0));
    g.min_height = int(cfg->min_height.value_or(0));
    gtk_window_set_geometry_hints(s.window, nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(s.window, cfg->resizable);
  gtk_window_set_decorated(s.window, cfg->decorations);
  if (cfg->center) gtk_window_set_position(s.window, GTK_WIN_POS_CENTER);
  if (GdkPixbuf* icon = icon_pixbuf(s.context->default_window_icon)) {
    gtk_window_set_icon(s.window, icon);
    g_object_unref(icon);
  }

  // A persistent store for the page's local storage under the application's own
  // folders, whatever the executable is called.
  auto data = folder_or_fail(context::FolderKind::data);
  auto cache = folder_or_fail(context::FolderKind::cache);
  WebKitWebsiteDataManager* manager =
      cfg->incognito || !data || !cache
          ? webkit_website_data_manager_new_ephemeral()
          : webkit_website_data_manager_new("base-data-directory", (*data + "/webview").c_str(),
                                            "base-cache-directory", (*cache + "/webview").c_str(), nullptr);
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  const std::string scheme(context::kAppScheme);
  webkit_web_context_register_uri_scheme(web, scheme.c_str(), on_scheme_request, nullptr, nullptr);
  g_signal_connect(web, "download-started", G_CALLBACK(on_download_started), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script(page_script());
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  const std::string handler_signal = "script-message-received::" + std::string(kMessageHandler);
  g_signal_connect(content, handler_signal.c_str(), G_CALLBACK(on_script_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, std::string(kMessageHandler).c_str());

  s.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content,
                                        nullptr));
#ifdef QUARVEL_PAGE_TEST_HOOKS
  test_hooks::attach(s.view, content, [](int code) {
    g_shell->exit_code = code;
    quit_application();
  });
#endif
  g_object_unref(web);
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(s.view);
  webkit_settings_set_enable_developer_extras(settings, cfg->devtools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(s.view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(s.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(s.view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(s.view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  if (cfg->drag_drop_enabled) {
    g_signal_connect(s.view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
    g_signal_connect(s.view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
    g_signal_connect(s.view, "drag-leave", G_CALLBACK(on_drag_leave), nullptr);
    g_signal_connect(s.view, "drag-data-received", G_CALLBACK(on_drag_data), nullptr);
  }

  gtk_container_add(GTK_CONTAINER(s.window), GTK_WIDGET(s.view));
  g_signal_connect(s.window, "delete-event", G_CALLBACK(on_delete), nullptr);
  g_signal_connect(s.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     // Gone for good: the handlers find no window main from now on.
                     g_shell->window = nullptr;
                     g_shell->view = nullptr;
                     g_shell->window_handle.reset();
                   }),
                   nullptr);
  g_signal_connect(s.window, "configure-event", G_CALLBACK(on_configure), nullptr);
  g_signal_connect(s.window, "window-state-event", G_CALLBACK(on_window_state), nullptr);
}

void on_tray_item(GtkMenuItem*, gpointer id) {
  tray_menu_handler(find_window, static_cast<const char*>(id), quit_application);
}

class GtkSetupServices : public SetupServices {
 public:
  explicit GtkSetupServices(Shell& s) : s_(s) {}

  Status register_updater(const nlohmann::json&) override { return register_updater_facility(*s_.app); }

  Status register_window_state() override {
    auto config = context::app_folder(context::FolderKind::config);
    if (!config) return fail(config.error());
    s_.persist_window = true;
    s_.window_state_file = *config + "/window-state.json";
    return {};
  }

  Status build_tray(const TrayDefinition& tray) override {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& item : tray.items) {
      GtkWidget* w = gtk_menu_item_new_with_label(item.text.c_str());
      g_signal_connect_data(w, "activate", G_CALLBACK(on_tray_item), g_strdup(item.id.c_str()),
                            [](gpointer p, GClosure*) { g_free(p); }, GConnectFlags(0));
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
    }
    gtk_widget_show_all(menu);
    // The indicator takes its picture from a file: the window icon as a PNG in
    // the cache folder.
    std::string icon_dir, icon_name;
    if (tray.icon) {
      auto cache = context::app_folder(context::FolderKind::cache);
      if (cache) {
        std::error_code ec;
        std::filesystem::create_directories(*cache, ec);
        if (GdkPixbuf* p = icon_pixbuf(*tray.icon)) {
          const std::string file = *cache + "/tray-icon.png";
          if (gdk_pixbuf_save(p, file.c_str(), "png", nullptr, nullptr)) {
            icon_dir = *cache;
            icon_name = "tray-icon";
          }
          g_object_unref(p);
        }
      }
    }
    s_.tray = app_indicator_new_with_path(tray.id.c_str(), icon_name.c_str(),
                                          APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                          icon_dir.empty() ? nullptr : icon_dir.c_str());
    if (!s_.tray) return fail("Cannot create the tray icon");
    app_indicator_set_title(s_.tray, tray.tooltip.c_str());
    app_indicator_set_menu(s_.tray, GTK_MENU(menu));
    app_indicator_set_status(s_.tray, APP_INDICATOR_STATUS_ACTIVE);
    return {};
  }

  void start_watch(context::App&) override {
    auto thread = watch::start(
        s_.app, [](const context::App& app, std::vector<std::string> paths, quarvel_core::Pipeline pipeline,
                   jobs::AppState& state, Storage& storage) {
          return commands::process_images(app, storage, state, std::move(paths), std::move(pipeline));
        });
    if (!thread) {
      std::fputs(fmt::format("{}\n", thread.error()).c_str(), stderr);
      std::_Exit(kExitFailure);
    }
    thread->detach();
  }

  void spawn_update_check(context::App&) override { shell::spawn_update_check(s_.commands, s_.app); }

 private:
  Shell& s_;
};

void start_application(Shell& s) {
  create_window(s);
  GtkSetupServices services(s);
  SetupOptions options;
  options.scanner = [](std::vector<std::string> paths) { return quarvel_core::scan(std::move(paths)); };
  if (auto ok = setup(*s.app, services, options); !ok) {
    std::fputs(fmt::format("fatal setup error: {}\n", ok.error()).c_str(), stderr);
    context::log_error(kTarget, fmt::format("fatal setup error: {}", ok.error()));
    s.exit_code = kExitFailure;
    gtk_widget_destroy(GTK_WIDGET(s.window));
    s.window = nullptr;
    s.view = nullptr;
    s.window_handle.reset();
    g_application_quit(G_APPLICATION(s.gtk_app));
    return;
  }
  if (s.persist_window) restore_window_state(s);
  // Loaded only now, so no page message is handled before the hook has run.
  const context::WindowConfig* cfg = s.context->config.window(context::kMainWindow);
  const std::string url = context::app_url(cfg ? cfg->url : "index.html");
  webkit_web_view_load_uri(s.view, url.c_str());
  // Never start hidden: a window without a tray host could not be reached.
  gtk_widget_show_all(GTK_WIDGET(s.window));
  context::log_info(kTarget, "window main shown");
}

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer) {
  Shell& s = *g_shell;
  if (!s.started) {
    s.started = true;
    start_application(s);
    return s.exit_code;
  }
  std::vector<std::string> args;
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(command_line);
  on_second_instance(find_window, args, cwd ? cwd : "");
  return 0;
}

// Ends this process and starts the executable again with the same arguments.
[[noreturn]] void restart_now() {
  Shell& s = *g_shell;
  save_window_state(s);
  // Give the bus name back first, so the new process does not hand itself over
  // to this one.
  if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(s.gtk_app))) {
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "ReleaseName",
                                              g_variant_new("(s)", context::kIdentifier), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (r) g_variant_unref(r);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  for (int fd = 3; fd < 1024; ++fd) {
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  std::vector<char*> argv;
  for (auto& a : s.args) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(s.executable.empty() ? "/proc/self/exe" : s.executable.c_str(), argv.data());
  std::fputs(fmt::format("Cannot restart Quarvel: {}\n", std::strerror(errno)).c_str(), stderr);
  std::_Exit(kExitFailure);
}

void request_restart() {
  if (g_main_context_is_owner(g_main_context_default())) restart_now();
  g_idle_add([](gpointer) -> gboolean { restart_now(); }, nullptr);
  // Does not return to the caller.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// The context is built on a thread of its own with a large stack.
std::shared_ptr<const context::AppContext> build_context() {
  struct Job {
    std::shared_ptr<const context::AppContext> context;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        try {
          static_cast<Job*>(p)->context =
              std::make_shared<const context::AppContext>(context::make_context(embedded_script_hashes()));
        } catch (...) {
          std::fputs("The generated application context failed during its creation\n", stderr);
          std::_Exit(kExitFailure);
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fputs(fmt::format("unable to create thread with 8MiB stack: {}\n", std::strerror(rc)).c_str(), stderr);
    std::_Exit(kExitFailure);
  }
  pthread_join(thread, nullptr);
  return job.context;
}

}  // namespace

int run_desktop(int argc, char** argv) {
  std::vector<std::string> original(argv, argv + argc);
  // Checked here so that a missing display ends with our message and status,
  // not the toolkit's.
  if (!gtk_init_check(&argc, &argv)) fatal_start("cannot open display");
  // The toolkit took the user's locale; numbers and system texts stay in C form.
  std::setlocale(LC_NUMERIC, "C");

  {
    context::LogConfig config;
    if (auto logs = context::app_log_folder()) config.folder = *logs;
    auto [logger, opened] = context::Logger::open(config);
    if (!opened) std::fputs(fmt::format("Cannot open the log file: {}\n", opened.error()).c_str(), stderr);
    context::install_logger(std::move(logger));
  }

  static Shell shell;
  g_shell = &shell;
  shell.args = std::move(original);
  if (auto exe = updates::running_executable()) shell.executable = *exe;
  shell.queue = std::make_unique<PageQueue>(wake_main_loop);
  shell.context = build_context();
  shell.app = std::make_shared<context::App>(shell.context, std::make_shared<PageEvents>(*shell.queue),
                                             request_restart);
  shell.app->manage<updates::Updates>(std::make_shared<updates::Updates>());
  shell.app->manage<jobs::AppState>(std::make_shared<jobs::AppState>());
  shell.app->manage<context::Opener>(std::make_shared<preferences::DesktopOpener>());
  shell.app->manage<context::Notifier>(std::make_shared<preferences::DesktopNotifier>());
#ifdef QUARVEL_PAGE_TEST_HOOKS
  test_hooks::configure(*shell.app);
#endif
  shell.commands = app_commands(*shell.app);

  shell.gtk_app = gtk_application_new(context::kIdentifier, G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(shell.gtk_app, "command-line", G_CALLBACK(on_command_line), nullptr);
  // A termination request takes the normal exit path (the window state is saved).
  for (int sig : {SIGTERM, SIGINT})
    g_unix_signal_add(sig, [](gpointer) -> gboolean {
      quit_application();
      return G_SOURCE_CONTINUE;
    }, nullptr);
  const int status = g_application_run(G_APPLICATION(shell.gtk_app), argc, argv);
  save_window_state(shell);
  context::log_info(kTarget, fmt::format("Quarvel exits with status {}", status ? status : shell.exit_code));
  std::fflush(stdout);
  // Worker, watch and update threads may still run: no static destructors.
  std::_Exit(status ? status : shell.exit_code);
}

}  // namespace quarvel::shell
