// The page-test hooks (see page_test_hooks.hpp). Everything runs on the main
// thread, as the toolkit's callbacks do.
#include "shell/test_hooks/page_test_hooks.hpp"

#include <cairo.h>
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/processing.hpp"

namespace quarvel::shell::test_hooks {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::optional<std::string> read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void (*g_quit)(int) = nullptr;

// ---- the page's messages ----------------------------------------------------------

void reply_text(WebKitScriptMessageReply* reply, JSCValue* message, const std::string& text) {
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

struct PendingSnapshot {
  std::string path;
  WebKitScriptMessageReply* reply;
  JSCValue* message;
  ~PendingSnapshot() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(message);
  }
};

void on_snapshot(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingSnapshot> p(static_cast<PendingSnapshot*>(data));
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
  std::string outcome;
  if (!surface) {
    outcome = "snapshot-failed " + p->path + ": " + (error ? error->message : "no picture");
    if (error) g_error_free(error);
  } else {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(p->path).parent_path(), ec);
    const cairo_status_t status = cairo_surface_write_to_png(surface, p->path.c_str());
    cairo_surface_destroy(surface);
    outcome = status == CAIRO_STATUS_SUCCESS ? "snapshot-saved " + p->path
                                             : "snapshot-failed " + p->path + ": " + cairo_status_to_string(status);
  }
  log_line(outcome);
  reply_text(p->reply, p->message, outcome);
}

bool click_view(WebKitWebView* view, double x, double y) {
  GtkWidget* widget = GTK_WIDGET(view);
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window) return false;
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget)));
  for (GdkEventType type : {GDK_MOTION_NOTIFY, GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* e = gdk_event_new(type);
    if (type == GDK_MOTION_NOTIFY) {
      e->motion.window = GDK_WINDOW(g_object_ref(window));
      e->motion.send_event = TRUE;
      e->motion.time = GDK_CURRENT_TIME;
      e->motion.x = x;
      e->motion.y = y;
    } else {
      e->button.window = GDK_WINDOW(g_object_ref(window));
      e->button.send_event = TRUE;
      e->button.time = GDK_CURRENT_TIME;
      e->button.x = x;
      e->button.y = y;
      e->button.button = 1;
      if (type == GDK_BUTTON_RELEASE) e->button.state = GDK_BUTTON1_MASK;
    }
    gdk_event_set_device(e, pointer);
    gtk_widget_event(widget, e);
    gdk_event_free(e);
  }
  return true;
}

// Presses and releases one key in the view, as the keyboard would: `name` is
// the key's name ("Escape", "Tab"), "shift+" before it holds the shift key.
bool key_view(WebKitWebView* view, const std::string& name) {
  GtkWidget* widget = GTK_WIDGET(view);
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window) return false;
  const bool shift = name.starts_with("shift+");
  guint keyval = gdk_keyval_from_name(name.substr(shift ? 6 : 0).c_str());
  if (keyval == GDK_KEY_VoidSymbol || keyval == 0) return false;
  if (shift && keyval == GDK_KEY_Tab) keyval = GDK_KEY_ISO_Left_Tab;
  GdkDisplay* display = gtk_widget_get_display(widget);
  // The engine reads the key's code as well as its symbol.
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  guint16 code = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count) && count > 0)
    code = guint16(keys[0].keycode);
  g_free(keys);
  GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* e = gdk_event_new(type);
    e->key.window = GDK_WINDOW(g_object_ref(window));
    e->key.send_event = TRUE;
    e->key.time = GDK_CURRENT_TIME;
    e->key.keyval = keyval;
    e->key.hardware_keycode = code;
    e->key.state = shift ? GDK_SHIFT_MASK : 0;
    if (keyboard) gdk_event_set_device(e, keyboard);
    gtk_widget_event(widget, e);
    gdk_event_free(e);
  }
  return true;
}

// Turns the wheel `notches` times (down when positive) at a point of the view,
// as a user's mouse would: the view scrolls the box under the point itself.
bool wheel_view(WebKitWebView* view, double x, double y, int notches) {
  GtkWidget* widget = GTK_WIDGET(view);
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window || notches == 0) return false;
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget)));
  for (int i = 0; i < std::abs(notches); ++i) {
    GdkEvent* e = gdk_event_new(GDK_SCROLL);
    e->scroll.window = GDK_WINDOW(g_object_ref(window));
    e->scroll.send_event = TRUE;
    e->scroll.time = GDK_CURRENT_TIME;
    e->scroll.x = x;
    e->scroll.y = y;
    e->scroll.direction = notches > 0 ? GDK_SCROLL_DOWN : GDK_SCROLL_UP;
    gdk_event_set_device(e, pointer);
    gtk_widget_event(widget, e);
    gdk_event_free(e);
  }
  return true;
}

// Moves the real pointer onto a point of the view (CSS pixels from its top
// left): the X server then sends the motion, as a user's mouse would, so the
// toolkit's own tooltips answer it too.
bool hover_view(WebKitWebView* view, double x, double y) {
  GtkWidget* widget = GTK_WIDGET(view);
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window) return false;
  int root_x = 0, root_y = 0;
  gdk_window_get_root_coords(window, int(x), int(y), &root_x, &root_y);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget)));
  gdk_device_warp(pointer, gtk_widget_get_screen(widget), root_x, root_y);
  gdk_display_flush(gtk_widget_get_display(widget));
  return true;
}

// The whole screen as the X server shows it: the toolkit's tooltip windows,
// which a picture of the view leaves out, included.
std::string save_screen(const std::string& path) {
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  if (!shot) return "screen-failed " + path;
  GError* error = nullptr;
  const bool ok = gdk_pixbuf_save(shot, path.c_str(), "png", &error, nullptr);
  g_object_unref(shot);
  std::string outcome = ok ? "screen-saved " + path : "screen-failed " + path + ": " + (error ? error->message : "?");
  if (error) g_error_free(error);
  return outcome;
}

// The application's WebKitWebProcess children: the page's process (and any
// spare one the engine keeps ready).
std::vector<pid_t> web_processes() {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  while (dirent* e = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    const std::string dir = std::string("/proc/") + e->d_name;
    // "pid (comm) state ppid ...": the name may hold blanks, so read after its ')'.
    const std::string stat = read_text(dir + "/stat").value_or("");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) != 2 || ppid != long(getpid())) continue;
    const std::string cmdline = read_text(dir + "/cmdline").value_or("");
    const std::string program = cmdline.substr(0, cmdline.find('\0'));
    if (std::filesystem::path(program).filename() == "WebKitWebProcess") found.push_back(pid_t(pid));
  }
  closedir(proc);
  return found;
}

gboolean on_test_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer view) {
  if (!jsc_value_is_string(message)) {
    webkit_script_message_reply_return_error_message(reply, "quarvelTest takes a text");
    return TRUE;
  }
  gchar* raw = jsc_value_to_string(message);
  const std::string text(raw);
  g_free(raw);
  const auto space = text.find(' ');
  const std::string verb = text.substr(0, space);
  const std::string rest = space == std::string::npos ? "" : text.substr(space + 1);
  if (verb == "log") {
    log_line(rest);
    reply_text(reply, message, "ok");
  } else if (verb == "snapshot" && !rest.empty()) {
    auto* p = new PendingSnapshot{rest, webkit_script_message_reply_ref(reply), JSC_VALUE(g_object_ref(message))};
    webkit_web_view_get_snapshot(WEBKIT_WEB_VIEW(view), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                 nullptr, on_snapshot, p);
  } else if (verb == "resize") {
    // "resize W H": the window's own size; the page sees it after the next layout.
    int w = 0, h = 0;
    if (std::sscanf(rest.c_str(), "%d %d", &w, &h) == 2 && w > 0 && h > 0) {
      GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
      if (GTK_IS_WINDOW(top)) gtk_window_resize(GTK_WINDOW(top), w, h);
      log_line("resized " + std::to_string(w) + "x" + std::to_string(h));
      reply_text(reply, message, "ok");
    } else {
      webkit_script_message_reply_return_error_message(reply, ("bad resize: " + rest).c_str());
    }
  } else if (verb == "click" || verb == "hover") {
    // "click X Y": a real pointer click at a point of the view (CSS pixels from
    // its top left), so the page sees a user's gesture, which a script's click
    // is not (the page's file inputs open only on one). "hover X Y": the
    // pointer moved there.
    const bool click = verb == "click";
    double x = 0, y = 0;
    if (std::sscanf(rest.c_str(), "%lf %lf", &x, &y) == 2 &&
        (click ? click_view : hover_view)(WEBKIT_WEB_VIEW(view), x, y)) {
      log_line((click ? "clicked " : "hovered ") + rest);
      reply_text(reply, message, "ok");
    } else {
      webkit_script_message_reply_return_error_message(reply, ("bad " + verb + ": " + rest).c_str());
    }
  } else if (verb == "wheel") {
    // "wheel X Y N": N notches of the wheel (down when positive) at a point of the view.
    double x = 0, y = 0;
    int notches = 0;
    if (std::sscanf(rest.c_str(), "%lf %lf %d", &x, &y, &notches) == 3 &&
        wheel_view(WEBKIT_WEB_VIEW(view), x, y, notches)) {
      log_line("wheeled " + rest);
      reply_text(reply, message, "ok");
    } else {
      webkit_script_message_reply_return_error_message(reply, ("bad wheel: " + rest).c_str());
    }
  } else if (verb == "key") {
    // "key NAME": one key pressed and released in the view ("key Escape", "key shift+Tab").
    if (key_view(WEBKIT_WEB_VIEW(view), rest)) {
      log_line("pressed " + rest);
      reply_text(reply, message, "ok");
    } else {
      webkit_script_message_reply_return_error_message(reply, ("bad key: " + rest).c_str());
    }
  } else if (verb == "screen" && !rest.empty()) {
    const std::string outcome = save_screen(rest);
    log_line(outcome);
    reply_text(reply, message, outcome);
  } else if (verb == "native-tooltip") {
    // Whether the view holds a tooltip for the toolkit to show (a `title` under
    // the pointer): "set", or "". The view answers the toolkit's query for its
    // text itself, so the text is not to be had here.
    const std::string shown = gtk_widget_get_has_tooltip(GTK_WIDGET(view)) ? "set" : "";
    reply_text(reply, message, shown);
  } else if (verb == "kill-web-process") {
    // The page's own process killed as the kernel or a user would: SIGKILL, a
    // moment after this answer has gone out.
    reply_text(reply, message, "ok");
    g_timeout_add(
        100,
        +[](gpointer) -> gboolean {
          std::string pids;
          for (pid_t pid : web_processes())
            if (kill(pid, SIGKILL) == 0) pids += " " + std::to_string(pid);
          log_line("killed-web-process" + pids);
          return G_SOURCE_REMOVE;
        },
        nullptr);
  } else if (verb == "quit") {
    char* end = nullptr;
    const long code = std::strtol(rest.c_str(), &end, 10);
    const int status = end != rest.c_str() && *end == '\0' ? int(code) : 1;
    log_line("quit " + std::to_string(status));
    reply_text(reply, message, "ok");
    if (g_quit) g_quit(status);
  } else {
    log_line("unknown-test-message " + text);
    webkit_script_message_reply_return_error_message(reply, ("unknown test message: " + text).c_str());
  }
  return TRUE;
}

// ---- the page script ----------------------------------------------------------------

void on_script_done(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  if (!error) return;
  // A script that does not even start would otherwise leave the run waiting.
  log_line(std::string("script-error ") + error->message);
  g_error_free(error);
  if (g_quit) g_quit(3);
}

// ---- dialog answers ------------------------------------------------------------------

struct Answers {
  bool loaded = false;
  std::vector<std::string> lines;
  size_t next = 0;
};
Answers g_answers;

gboolean on_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer);

}  // namespace

void log_line(std::string_view text) {
  const std::string path = env("QUARVEL_TEST_LOG");
  if (path.empty()) return;
  std::string line(text);
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  if (FILE* f = std::fopen(path.c_str(), "a")) {
    std::fputs((line + "\n").c_str(), f);
    std::fclose(f);
  }
}

void configure(context::App& app) {
  app.manage(std::make_shared<commands::WorkerProgram>(commands::WorkerProgram{QUARVEL_WORKER_BINARY}));
}

void attach(WebKitWebView* view, WebKitUserContentManager* content, void (*quit)(int code)) {
  g_quit = quit;
  g_signal_connect(content, "script-message-with-reply-received::quarvelTest", G_CALLBACK(on_test_message), view);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "quarvelTest", nullptr);
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_file_chooser), nullptr);
}

void page_loaded(WebKitWebView* view) {
  static int loads = 0;
  const std::string path = env("QUARVEL_TEST_PAGE_SCRIPT");
  if (path.empty()) return;
  ++loads;
  auto script = read_text(path);
  if (!script) {
    log_line("script-error cannot read " + path);
    if (g_quit) g_quit(3);
    return;
  }
  log_line("script-started " + std::to_string(loads));
  // Which load of the page this is: a scenario may go on after the page was
  // loaded again.
  const std::string text = "const PAGE_LOAD = " + std::to_string(loads) + ";\n" + *script;
  webkit_web_view_evaluate_javascript(view, text.c_str(), gssize(text.size()), nullptr, "quarvel-test-script", nullptr,
                                      on_script_done, nullptr);
}

namespace {

// The next scripted answer line, or nothing when answers are not scripted.
std::optional<Result<std::string>> next_answer(const nlohmann::json& request) {
  const std::string path = env("QUARVEL_TEST_DIALOG_ANSWERS");
  if (path.empty()) return std::nullopt;
  if (!g_answers.loaded) {
    g_answers.loaded = true;
    std::istringstream in(read_text(path).value_or(""));
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) g_answers.lines.push_back(line);
  }
  log_line("dialog-request " + request.dump());
  if (g_answers.next >= g_answers.lines.size()) {
    log_line("dialog-error no answer left");
    return fail("No scripted dialog answer left");
  }
  return g_answers.lines[g_answers.next++];
}

// The page's own file inputs (an <input type="file">) take the next answer
// too: a path, a list of paths, or null for cancel.
gboolean on_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer) {
  auto next =
      next_answer({{"fileInput", true}, {"multiple", bool(webkit_file_chooser_request_get_select_multiple(request))}});
  if (!next) return FALSE;  // the toolkit's own dialog
  std::vector<std::string> chosen;
  if (*next) {
    auto value = nlohmann::json::parse(**next, nullptr, false);
    if (value.is_string()) chosen.push_back(value.get<std::string>());
    if (value.is_array())
      for (const auto& v : value)
        if (v.is_string()) chosen.push_back(v.get<std::string>());
  }
  if (chosen.empty()) {
    log_line("dialog-answer null");
    webkit_file_chooser_request_cancel(request);
    return TRUE;
  }
  std::vector<const gchar*> files;
  for (const auto& c : chosen) files.push_back(c.c_str());
  files.push_back(nullptr);
  log_line("dialog-answer " + nlohmann::json(chosen).dump());
  webkit_file_chooser_request_select_files(request, files.data());
  return TRUE;
}

}  // namespace

std::optional<Result<std::string>> dialog_answer(const DialogOptions& options) {
  nlohmann::json request = {{"directory", options.directory},
                            {"multiple", options.multiple},
                            {"defaultPath", options.default_path ? nlohmann::json(*options.default_path) : nullptr}};
  auto next = next_answer(request);
  if (!next || !*next) return next;
  const std::string line = **next;
  auto value = nlohmann::json::parse(line, nullptr, false);
  std::vector<std::string> chosen;
  bool usable = value.is_null() || value.is_string() || value.is_array();
  if (value.is_string()) chosen.push_back(value.get<std::string>());
  if (value.is_array())
    for (const auto& v : value) {
      if (v.is_string())
        chosen.push_back(v.get<std::string>());
      else
        usable = false;
    }
  if (!usable) {
    log_line("dialog-error bad answer " + line);
    return fail("Bad scripted dialog answer: " + line);
  }
  // The same answer form as the real dialog's.
  std::string answer = shell::dialog_answer(options, chosen);
  log_line("dialog-answer " + answer);
  return answer;
}

std::optional<Result<std::optional<std::string>>> save_dialog_answer(const std::string& suggested_name) {
  auto next = next_answer({{"save", true}, {"suggestedName", suggested_name}});
  if (!next) return std::nullopt;
  if (!*next) return Result<std::optional<std::string>>(std::unexpected(next->error()));
  const std::string line = **next;
  auto value = nlohmann::json::parse(line, nullptr, false);
  if (value.is_null()) {
    log_line("dialog-answer null");
    return Result<std::optional<std::string>>(std::optional<std::string>());
  }
  if (!value.is_string() || value.get<std::string>().empty()) {
    log_line("dialog-error bad answer " + line);
    return fail("Bad scripted dialog answer: " + line);
  }
  log_line("dialog-answer " + value.dump());
  return Result<std::optional<std::string>>(std::optional<std::string>(value.get<std::string>()));
}

}  // namespace quarvel::shell::test_hooks
