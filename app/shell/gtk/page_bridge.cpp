// The page bridge: messages from the page's script handler to the commands,
// answers and events back through the page queue.
#include <fmt/format.h>

#include "commands/runtime.hpp"
#include "context/logger.hpp"
#include "context/permissions.hpp"
#include "context/platform.hpp"
#include "shell/gtk/shell.hpp"
#ifdef QUARVEL_PAGE_TEST_HOOKS
#include "shell/test_hooks/page_test_hooks.hpp"
#endif

namespace quarvel::shell::gtk {

namespace {

// Notes once per page that the page takes messages.
void on_delivered(GObject* view, GAsyncResult* result, gpointer) {
  // A null value (script error or no view) is ignored. The first true result for the current page
  // sets page_receives and logs once.
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  if (!value) return;
  if (jsc_value_to_boolean(value) && g_shell && !g_shell->page_receives) {
    g_shell->page_receives = true;
    context::log_info(kTarget, "page bridge receiving");
  }
  g_object_unref(value);
}

// Runs as an idle callback after wake_main_loop. G_SOURCE_REMOVE means each wake gives one drain
// pass. With no view, it drains nothing.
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

// Tags every answer with the queue generation current when the request arrived. on_load_changed
// advances it through new_page at each commit.
Reply reply_for(const std::string& id) {
  const uint64_t generation = g_shell->queue->generation();
  PageQueue* queue = g_shell->queue.get();
  return [queue, generation, id](Result<std::string> answer) {
    queue->push_answer(generation, answer_message(id, answer));
  };
}

// Plugin commands the shell serves itself; the rest go to the command table.
void handle_command(context::App& app, BridgeRequest request, Reply reply) {
  // The url argument must be a string within the caller's grants. The opener then runs on a
  // command thread. If spawn refuses the task, the page gets kTaskCancelled.
  if (request.command == "plugin:opener|open_url") {
    auto url = request.args.find("url");
    if (url == request.args.end() || !url->is_string())
      return reply(fail("invalid args `url` for command `open_url`: expected a string"));
    const std::string target = url->get<std::string>();
    if (auto ok = context::check_url_scope(*app.context().permissions, request.grants, target); !ok)
      return reply(fail(ok.error()));
    auto* opener = app.try_state<context::Opener>();
    if (!opener) return reply(fail("Opener is not available"));
    // The opener waits for the desktop's verdict, which the window does not.
    const bool spawned = g_shell->commands.spawn([opener, target, reply] {
      auto opened = opener->open(target);
      reply(opened ? Result<std::string>("null") : fail(opened.error()));
    });
    if (!spawned) reply(fail(commands::kTaskCancelled));
    return;
  }
  if (request.command == "plugin:dialog|open") return open_file_dialog(request.args, std::move(reply));
  // Plugin commands other than open_url and the dialog never reach the command table; they answer
  // "not found".
  if (context::is_plugin_command(request.command)) return reply(fail("Command " + request.command + " not found"));
  g_shell->commands.handler(app, std::move(request), std::move(reply));
}

}  // namespace

// Called from command and job threads; g_idle_add hands the drain to the main loop.
void wake_main_loop() { g_idle_add(drain_queue, nullptr); }

// Non-string messages are logged and dropped. The caller is the main window with the view's
// current URI, or empty when it has none. A false result from handle_message is logged as dropped.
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
  if (!handle_message(*s.app, caller, text, handle_command, reply_for))
    context::log_warn(kTarget, "Bridge message dropped");
  g_free(text);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  // On commit a new document is in the view, so both page flags are reset and the queue moves to a
  // new page.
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

}  // namespace quarvel::shell::gtk
