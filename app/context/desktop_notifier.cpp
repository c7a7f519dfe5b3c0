#include "context/desktop_notifier.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>

#include "quarvel/base/utf8.hpp"

namespace quarvel::context {
namespace {

// A floating (susssasa{sv}i) tuple; the texts are made valid UTF-8 first, as the
// bus requires.
GVariant* notify_arguments(const context::DesktopNotification& n) {
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (n.sound) g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(utf8_lossy(*n.sound).c_str()));
  const std::string title = utf8_lossy(n.title), body = utf8_lossy(n.body);
  return g_variant_new("(susss@asa{sv}i)", "Quarvel", 0u, "", title.c_str(), body.c_str(),
                       g_variant_new_strv(nullptr, 0), &hints, -1);
}

// Only a bus that is already there: without an address GLib would try to
// launch a bus of its own.
bool session_bus_known() {
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat st;
  return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

std::string notify_arguments_text(const context::DesktopNotification& n) {
  GVariant* v = g_variant_ref_sink(notify_arguments(n));
  gchar* text = g_variant_print(v, FALSE);
  std::string out(text);
  g_free(text);
  g_variant_unref(v);
  return out;
}

void DesktopNotifier::show(const context::DesktopNotification& n) {
  if (!session_bus_known()) return;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Notify",
      notify_arguments(n), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, timeout_ms_, nullptr, &error);
  if (reply) g_variant_unref(reply);
  g_clear_error(&error);
  g_object_unref(bus);
}

}  // namespace quarvel::context
