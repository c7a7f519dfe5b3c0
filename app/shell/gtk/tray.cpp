// The tray icon with its menu.
#include <filesystem>

#include "context/folders.hpp"
#include "shell/gtk/shell.hpp"

namespace quarvel::shell::gtk {

namespace {

void on_tray_item(GtkMenuItem*, gpointer id) {
  tray_menu_handler(find_window, static_cast<const char*>(id), quit_application);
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
