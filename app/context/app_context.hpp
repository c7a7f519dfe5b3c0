#pragma once
// The application context: the read-only record, fixed when the program is built,
// that the desktop shell starts with: package information, configuration (identity,
// the window, the content security policy, plugin settings), the permission tables,
// the default window icon and the page's script hashes.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/csp.hpp"
#include "context/permissions.hpp"
#include "context/version.hpp"

namespace quarvel::context {

inline constexpr const char* kIdentifier = "pl.corvantis.quarvel";
inline constexpr const char* kProductName = "Quarvel";
inline constexpr const char* kMainWindow = "main";

struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string text() const;
  bool operator==(const SemVer&) const = default;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string build_package;
};

// One window's settings. Optional values left unset mean the shell's and web
// view's own behaviour.
struct WindowConfig {
  std::string label;
  std::string title;
  std::string url;  // a page of the embedded assets, relative to the app origin
  bool create = true;
  bool visible = true;
  double width = 800;
  double height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;
  bool drag_drop_enabled = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, shadow = true, focus = true, focusable = true;
  bool center = false, fullscreen = false, maximized = false, transparent = false;
  bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
  bool skip_taskbar = false, content_protected = false;
  bool zoom_hotkeys_enabled = false;
  bool incognito = false;  // false: web storage survives restarts
  bool devtools = false;
};

// The updater plugin's section: where to look and which key signs the packages.
struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;
  // Whether it still holds the vendor's placeholders (the placeholder key, or
  // an endpoint on the reserved domain that never resolves): such a build
  // registers its updater, but no update can reach it.
  bool placeholders() const;
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string frontend_dist;  // build output of the web front end, embedded at build time
  std::string dev_url;        // the live front end during development only
  std::vector<std::string> bundle_icons;
  std::vector<WindowConfig> windows;
  std::string csp;
  // Plugin sections; only the updater has one.
  std::optional<UpdaterConfig> updater;

  const WindowConfig* window(std::string_view label) const;
  // The section a plugin is registered with, as its JSON object; null when the
  // plugin has none.
  nlohmann::json plugin_section(std::string_view plugin) const;
};

// A raw RGBA image, straight alpha, rows top to bottom.
struct Icon {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

struct AppContext {
  PackageInfo package;
  Config config;
  const Permissions* permissions = nullptr;
  Icon default_window_icon;
  ScriptHashes hashes;
};

PackageInfo package_info();
Config config();
// 32 × 32: a violet rounded square with three white diamond outlines stacked.
Icon default_window_icon();

// The whole context; the hash sources come from the embedded page's build.
AppContext make_context(ScriptHashes hashes);

}  // namespace quarvel::context
