// The tray icon with its menu.
#include <filesystem>

#include "context/folders.hpp"
#include "shell/gtk/shell.hpp"

namespace quarvel::shell::gtk {

namespace {

void on_tray_item(GtkMenuItem*, gpointer id) {
  tray_menu_handler(find_window, static_cast<const char*>(id), quit_application);
}

// With no tray host on the session bus, libayatana-appindicator3 (0.5.92) falls
// back to a GtkStatusIcon and looks for its icon folder in the default icon
// theme's search path with a loop that goes on past the list's closing null
// until it meets a non-null word, appending the folder only then. glibc's heap
// happens to keep that word non-null; AddressSanitizer's does not, and the read
// runs into an unmapped page: the window tests crashed so under ASan.
// With the folder already in the list the loop stops at it, and the library
// would have appended it anyway.
void add_icon_folder(const std::string& dir) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  gchar** paths = nullptr;
  gint count = 0;
  gtk_icon_theme_get_search_path(theme, &paths, &count);
  bool present = false;
  for (gint i = 0; i < count && !present; ++i) present = g_strcmp0(paths[i], dir.c_str()) == 0;
  g_strfreev(paths);
  if (!present) gtk_icon_theme_append_search_path(theme, dir.c_str());
}

}  // namespace

Status build_tray(Shell& s, const TrayDefinition& tray) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : tray.items) {
    GtkWidget* w = gtk_menu_item_new_with_label(item.text.c_str());
    g_signal_connect_data(
        w, "activate", G_CALLBACK(on_tray_item), g_strdup(item.id.c_str()), [](gpointer p, GClosure*) { g_free(p); },
        GConnectFlags(0));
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
          add_icon_folder(icon_dir);
        }
        g_object_unref(p);
      }
    }
  }
  s.tray = app_indicator_new_with_path(tray.id.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                       icon_dir.empty() ? nullptr : icon_dir.c_str());
  if (!s.tray) return fail("Cannot create the tray icon");
  app_indicator_set_title(s.tray, tray.tooltip.c_str());
  app_indicator_set_menu(s.tray, GTK_MENU(menu));
  app_indicator_set_status(s.tray, APP_INDICATOR_STATUS_ACTIVE);
  return {};
}

}  // namespace quarvel::shell::gtk
