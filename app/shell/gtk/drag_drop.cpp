// Drag and drop of files from outside the window.
#include <cstring>

#include "quarvel/base/utf8.hpp"
#include "shell/gtk/shell.hpp"

namespace quarvel::shell::gtk {

namespace {

// inside means a file drag is over the view. dropping means a drop is under way, so the leave GTK
// sends just before it is not reported. leave_source is the pending leave timer's id, 0 when there
// is none.
struct DragState {
  bool inside = false;
  bool dropping = false;
  guint leave_source = 0;
};
DragState g_drag;

// True only when the drag offers text/uri-list. The drag handlers return early for every other
// drag.
bool carries_files(GdkDragContext* context) {
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(t->data));
    const bool uri_list = name && std::strcmp(name, "text/uri-list") == 0;
    g_free(name);
    if (uri_list) return true;
  }
  return false;
}

// Only "enter" and "drop" carry paths and a position; "leave" has just its type. Paths pass
// through utf8_lossy because file names need not be valid UTF-8.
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

// Any motion cancels a pending leave, so leaving and re-entering within 100 ms reports nothing.
// The first motion of a drag requests its data, and on_drag_data then emits "enter".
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

// Setting both flags makes the coming on_drag_data emit "drop" and finish the drag, and makes a
// leave timer fired meanwhile do nothing.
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

// The leave is only reported after 100 ms. A drop in that time removes the timer or sets dropping,
// so no "leave" goes out.
void on_drag_leave(GtkWidget*, GdkDragContext* context, guint, gpointer) {
  if (!g_drag.inside || !carries_files(context)) return;
  // GTK sends a leave just before every drop: wait a moment to tell them apart.
  if (g_drag.leave_source) g_source_remove(g_drag.leave_source);
  g_drag.leave_source = g_timeout_add(
      100,
      [](gpointer) -> gboolean {
        g_drag.leave_source = 0;
        if (g_drag.inside && !g_drag.dropping) {
          g_drag.inside = false;
          emit_drag("leave", nullptr, 0, 0);
        }
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

void on_drag_data(GtkWidget*, GdkDragContext* context, gint x, gint y, GtkSelectionData* data, guint, guint time,
                  gpointer) {
  // Data arriving after a "leave" has cleared inside is ignored.
  if (!carries_files(context) || !g_drag.inside) return;
  std::vector<std::string> paths;
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** u = uris; *u; ++u) {
      // A URI that g_filename_from_uri cannot turn into a local file name is skipped, so the path
      // list may be empty.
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
    // Clearing all state lets the next drag start with a fresh "enter".
    g_drag = {};
  } else {
    emit_drag("enter", &paths, x, y);
  }
}

}  // namespace

void accept_file_drops(WebKitWebView* view) {
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), nullptr);
}

}  // namespace quarvel::shell::gtk
