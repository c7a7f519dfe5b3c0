// The window main and its web view.
#include <epoxy/gl.h>
#include <fmt/format.h>

#include <cstdlib>

#include "context/folders.hpp"
#include "context/logger.hpp"
#include "storage/storage.hpp"
#include "context/permissions.hpp"
#include "shell/bridge.hpp"
#include "shell/download.hpp"
#include "shell/gtk/shell.hpp"
#ifdef QUARVEL_PAGE_TEST_HOOKS
#include "shell/test_hooks/page_test_hooks.hpp"
#endif

namespace quarvel::shell::gtk {

namespace {

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
  Shell& s = *g_shell;
  save_window_state(s);
  return handle_window_event(*s.window_handle, WindowEvent::close_requested, s.app->try_state<Storage>()) ? TRUE
                                                                                                          : FALSE;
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

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "it crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "it exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "the application ended it";
  }
  return "unknown reason";
}

// The view keeps its last frame and takes no input once its web process has
// gone (a crash, the kernel's memory killer, a kill by hand): the page is loaded
// again in a new process. A job goes on in its own worker and the new page asks
// for it.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  Shell& s = *g_shell;
  const bool reload = s.page_restarts.allow(g_get_monotonic_time() / 1000);
  context::log_error(kTarget, fmt::format("page process ended: {}; {}", termination_text(reason),
                                          reload ? "loading the page again" : "it keeps ending, not loading it again"));
  // Answers to the dead page's calls are dropped; events go to the new page.
  s.queue->new_page();
  s.page_spoke = false;
  s.page_receives = false;
  if (reload) webkit_web_view_reload(view);
}

// The name of the OpenGL renderer the display gives this process, asked of a
// window that is never shown; "" when it gives none.
std::string gl_renderer() {
  GtkWidget* probe = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_realize(probe);
  std::string name;
  GError* error = nullptr;
  if (GdkWindow* window = gtk_widget_get_window(probe)) {
    if (GdkGLContext* context = gdk_window_create_gl_context(window, &error)) {
      if (gdk_gl_context_realize(context, &error)) {
        gdk_gl_context_make_current(context);
        if (const GLubyte* renderer = glGetString(GL_RENDERER)) name = reinterpret_cast<const char*>(renderer);
        gdk_gl_context_clear_current();
      }
      g_object_unref(context);
    }
  }
  if (error) g_error_free(error);
  gtk_widget_destroy(probe);
  return name;
}

// Composited drawing through a renderer on the CPU (a machine or session
// without a GPU) costs the web process over twice the CPU time of drawing
// without hardware acceleration, and the page lost under such a renderer died
// in its compositor thread; with a GPU the engine's own choice stays.
void choose_acceleration(WebKitSettings* settings) {
#ifdef QUARVEL_PAGE_TEST_HOOKS
  // The renderer benchmark measures the engine's own choice beside this one.
  if (std::getenv("QUARVEL_TEST_ENGINE_ACCELERATION")) return;
#endif
  const std::string renderer = gl_renderer();
  if (!is_software_renderer(renderer)) return;
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  context::log_info(kTarget,
                    fmt::format("OpenGL renderer {}: drawing the page without hardware acceleration", renderer));
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) { return TRUE; }

Result<std::string> folder_or_fail(context::FolderKind kind) { return context::app_folder(kind); }

}  // namespace

GdkPixbuf* icon_pixbuf(const context::Icon& icon) {
  if (icon.width == 0 || icon.rgba.size() != size_t(icon.width) * icon.height * 4) return nullptr;
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* p = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width), int(icon.height),
                                           int(icon.width) * 4);
  g_bytes_unref(bytes);
  return p;
}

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
          : webkit_website_data_manager_new("base-data-directory", (*data + "/webview").c_str(), "base-cache-directory",
                                            (*cache + "/webview").c_str(), nullptr);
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
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  const std::string handler_signal = "script-message-received::" + std::string(kMessageHandler);
  g_signal_connect(content, handler_signal.c_str(), G_CALLBACK(on_script_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, std::string(kMessageHandler).c_str());

  s.view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content, nullptr));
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
  choose_acceleration(settings);
  g_signal_connect(s.view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(s.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(s.view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(s.view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(s.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  if (cfg->drag_drop_enabled) accept_file_drops(s.view);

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

}  // namespace quarvel::shell::gtk
