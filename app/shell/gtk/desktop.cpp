// The desktop application's start: the toolkit, the single instance on the
// session bus, the setup hook with the toolkit's services, and the restart.
#include "shell/desktop.hpp"

#include <glib-unix.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "commands/processing.hpp"
#include "context/desktop_notifier.hpp"
#include "context/desktop_opener.hpp"
#include "context/folders.hpp"
#include "context/logger.hpp"
#include "jobs/job_control.hpp"
#include "quarvel/core/engine.hpp"
#include "shell/assets.hpp"
#include "shell/gtk/shell.hpp"
#include "storage/storage.hpp"
#include "updates/updater.hpp"
#include "updates/updates.hpp"
#include "watch/loop.hpp"
#ifdef QUARVEL_PAGE_TEST_HOOKS
#include "shell/test_hooks/page_test_hooks.hpp"
#endif

namespace quarvel::shell {

namespace gtk {

// The process-wide shell. run_desktop points it at its static Shell before the event loop starts.
// find_window and quit_application check it for null, but on_command_line, restart_now and the
// other files' callbacks dereference it directly.
Shell* g_shell = nullptr;

// Gives a handle only for the label kMainWindow, and only once the shell and its window handle
// exist. Any other label, or a call made before create_window or after a failed setup has reset
// the handle, returns null. on_second_instance receives it as its window lookup.
Window* find_window(std::string_view label) {
  if (!g_shell || label != context::kMainWindow || !g_shell->window_handle) return nullptr;
  return g_shell->window_handle.get();
}

// Makes g_application_run return, so run_desktop goes on to save the window state and exit. The
// termination signal handlers use it, and with no shell it does nothing.
void quit_application() {
  if (g_shell) g_application_quit(G_APPLICATION(g_shell->gtk_app));
}

}  // namespace gtk

namespace {

using namespace gtk;

// _Exit ends the process with kExitFailure (101) at once, without atexit handlers or static
// destructors. That is why stderr is flushed by hand first.
[[noreturn]] void fatal_start(std::string_view description) {
  std::fputs(fmt::format("Nie można uruchomić Quarvel: {}\n", description).c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(kExitFailure);
}

// Routes the setup hook's service requests to this shell. It holds only a reference, so it lives
// as a local in start_application while the static Shell outlives it.
class GtkSetupServices : public SetupServices {
 public:
  explicit GtkSetupServices(Shell& s) : s_(s) {}

  Status register_updater(const nlohmann::json&) override { return register_updater_facility(*s_.app); }

  Status register_window_state() override { return gtk::register_window_state(s_); }

  Status build_tray(const TrayDefinition& tray) override { return gtk::build_tray(s_, tray); }

  // The watch callback sends every batch of found paths through commands::process_images. If the
  // thread cannot start, the process ends with kExitFailure. Otherwise the thread is detached and
  // runs until run_desktop's _Exit.
  void start_watch(context::App&) override {
    auto thread = watch::start(s_.app, [](const context::App& app, std::vector<std::string> paths,
                                          quarvel_core::Pipeline pipeline, jobs::AppState& state, Storage& storage) {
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

// The window is created first, because setup's services, restore_window_state and the show all
// need it. The page is loaded and the window shown only after setup has succeeded.
void start_application(Shell& s) {
  create_window(s);
  GtkSetupServices services(s);
  SetupOptions options;
  options.scanner = [](std::vector<std::string> paths) { return quarvel_core::scan(std::move(paths)); };
  if (auto ok = setup(*s.app, services, options); !ok) {
    std::fputs(fmt::format("fatal setup error: {}\n", ok.error()).c_str(), stderr);
    context::log_error(kTarget, fmt::format("fatal setup error: {}", ok.error()));
    // On failure the status goes into exit_code, which on_command_line returns as
    // g_application_run's result. The window pointers and handle are cleared so find_window gives
    // null rather than the destroyed widget.
    s.exit_code = kExitFailure;
    gtk_widget_destroy(GTK_WIDGET(s.window));
    s.window = nullptr;
    s.view = nullptr;
    s.window_handle.reset();
    g_application_quit(G_APPLICATION(s.gtk_app));
    return;
  }
  // Restoring before the first show lets the window appear directly at its saved geometry.
  if (s.persist_window) restore_window_state(s);
  // Loaded only now, so no page message is handled before the hook has run.
  const context::WindowConfig* cfg = s.context->config.window(context::kMainWindow);
  // With no window entry for main in the config, the page falls back to "index.html" before
  // app_url turns it into the application's address.
  const std::string url = context::app_url(cfg ? cfg->url : "index.html");
  webkit_web_view_load_uri(s.view, url.c_str());
  // Never start hidden: a window without a tray host could not be reached.
  gtk_widget_show_all(GTK_WIDGET(s.window));
  context::log_info(kTarget, "window main shown");
}

// Because of G_APPLICATION_HANDLES_COMMAND_LINE, the primary instance gets its own launch here
// first, which starts the application and returns its exit code. Every later call comes from
// another launch forwarded over the bus. Its arguments and working directory (empty when unknown)
// go to on_second_instance, and it answers 0.
int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer) {
  Shell& s = *g_shell;
  if (!s.started) {
    s.started = true;
    start_application(s);
    return s.exit_code;
  }
  std::vector<std::string> args;
  int argc = 0;
  // The returned argv belongs to the caller, so it is copied into strings and then freed with
  // g_strfreev.
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(command_line);
  on_second_instance(find_window, args, cwd ? cwd : "");
  return 0;
}

// Ends this process and starts the executable again with the same arguments.
[[noreturn]] void restart_now() {
  // Saves the window state, gives up the bus name, and marks descriptors close-on-exec before
  // replacing the process image. It comes back only if execv fails, and then ends the process.
  Shell& s = *g_shell;
  save_window_state(s);
  // Give the bus name back first, so the new process does not hand itself over
  // to this one.
  if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(s.gtk_app))) {
    // A synchronous call with a 2000 ms timeout whose reply is discarded. The flush makes sure the
    // release has left this process before exec drops the connection.
    GVariant* r = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", context::kIdentifier), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (r) g_variant_unref(r);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  // Descriptors 0 to 2 are kept for the new process; every open descriptor from 3 to 1023 is
  // closed by exec.
  for (int fd = 3; fd < 1024; ++fd) {
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  std::vector<char*> argv;
  // s.args still holds argv[0] and all arguments as first received. execv needs mutable char
  // pointers and a null entry at the end.
  for (auto& a : s.args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Falls back to /proc/self/exe only when running_executable gave no path at start.
  execv(s.executable.empty() ? "/proc/self/exe" : s.executable.c_str(), argv.data());
  std::fputs(fmt::format("Cannot restart Quarvel: {}\n", std::strerror(errno)).c_str(), stderr);
  std::_Exit(kExitFailure);
}

// Passed to App as its restart callback. On the main thread it restarts at once. From any other
// thread it queues restart_now on the main loop and parks the calling thread for good, so it never
// returns in either case.
void request_restart() {
  if (g_main_context_is_owner(g_main_context_default())) restart_now();
  g_idle_add([](gpointer) -> gboolean { restart_now(); }, nullptr);
  // Does not return to the caller.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// The context is built on a thread of its own with a large stack.
std::shared_ptr<const context::AppContext> build_context() {
  // Carries the built context out of the thread. pthread_join completes before job.context is
  // read.
  struct Job {
    std::shared_ptr<const context::AppContext> context;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 8 * 1024 * 1024 = 8388608 bytes of stack for make_context.
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        // No exception may leave the thread function, so any failure ends the process with
        // kExitFailure.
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
  // pthread_create returns its error number rather than setting errno, hence strerror(rc).
  if (rc != 0) {
    std::fputs(fmt::format("unable to create thread with 8MiB stack: {}\n", std::strerror(rc)).c_str(), stderr);
    std::_Exit(kExitFailure);
  }
  pthread_join(thread, nullptr);
  return job.context;
}

}  // namespace

// Builds everything before the event loop: logger, static shell, context, App with its managed
// states, command table, then the single-instance GtkApplication and its signal handlers. It ends
// through _Exit and never returns normally.
int run_desktop(int argc, char** argv) {
  // Copied before gtk_init_check, which can remove the toolkit's own options from argv, so a
  // restart replays the exact original command line.
  std::vector<std::string> original(argv, argv + argc);
  // Checked here so that a missing display ends with our message and status,
  // not the toolkit's.
  if (!gtk_init_check(&argc, &argv)) fatal_start("cannot open display");
  // The toolkit took the user's locale; numbers and system texts stay in C form.
  std::setlocale(LC_NUMERIC, "C");

  {
    // The log folder is set only when app_log_folder yields one. A failed open is reported on
    // stderr, but the returned logger is still installed.
    context::LogConfig config;
    if (auto logs = context::app_log_folder()) config.folder = *logs;
    auto [logger, opened] = context::Logger::open(config);
    if (!opened) std::fputs(fmt::format("Cannot open the log file: {}\n", opened.error()).c_str(), stderr);
    context::install_logger(std::move(logger));
  }

  // Static, so the pointer in g_shell stays valid for callbacks and threads until _Exit.
  static Shell shell;
  g_shell = &shell;
  shell.args = std::move(original);
  if (auto exe = updates::running_executable()) shell.executable = *exe;
  // Each push to the queue calls wake_main_loop, which schedules a drain on the main loop.
  shell.queue = std::make_unique<PageQueue>(wake_main_loop);
  shell.context = build_context();
  shell.app =
      std::make_shared<context::App>(shell.context, std::make_shared<PageEvents>(*shell.queue), request_restart);
  shell.app->manage<updates::Updates>(std::make_shared<updates::Updates>());
  shell.app->manage<jobs::AppState>(std::make_shared<jobs::AppState>());
  shell.app->manage<context::Opener>(std::make_shared<context::DesktopOpener>());
  shell.app->manage<context::Notifier>(std::make_shared<context::DesktopNotifier>());
#ifdef QUARVEL_PAGE_TEST_HOOKS
  test_hooks::configure(*shell.app);
#endif
  shell.commands = app_commands(*shell.app);

  // The bus name kIdentifier makes the first process primary. A later launch forwards its command
  // line to the primary's "command-line" handler.
  shell.gtk_app = gtk_application_new(context::kIdentifier, G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(shell.gtk_app, "command-line", G_CALLBACK(on_command_line), nullptr);
  // A termination request takes the normal exit path (the window state is saved).
  for (int sig : {SIGTERM, SIGINT})
    g_unix_signal_add(
        sig,
        [](gpointer) -> gboolean {
          quit_application();
          // g_unix_signal_add calls this from the main loop, not from signal context.
          // G_SOURCE_CONTINUE keeps the handler installed for a repeated signal.
          return G_SOURCE_CONTINUE;
        },
        nullptr);
  // A nonzero status from the primary's on_command_line, for example 101 after a failed setup,
  // wins over shell.exit_code. When status is 0, exit_code decides.
  const int status = g_application_run(G_APPLICATION(shell.gtk_app), argc, argv);
  save_window_state(shell);
  context::log_info(kTarget, fmt::format("Quarvel exits with status {}", status ? status : shell.exit_code));
  std::fflush(stdout);
  // Worker, watch and update threads may still run: no static destructors.
  std::_Exit(status ? status : shell.exit_code);
}

}  // namespace quarvel::shell
