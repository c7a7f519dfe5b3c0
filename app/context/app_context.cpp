/*
 * Assembles the read-only context built into the program: package information, a configuration
 * with one main window, the content security policy and a single stable-channel updater endpoint.
 * Config also answers lookups of windows by label and of plugin sections. UpdaterConfig reports
 * whether the updater settings still carry the placeholder key or domain.
 */
#include "context/app_context.hpp"

#include <string>

#include "context/vendor.hpp"

namespace quarvel::context {

// The URL is origin, path prefix, channel and placeholder suffix, concatenated in that order with
// no separators added.
std::string update_endpoint(std::string_view channel) {
  std::string url(kGatewayOrigin);
  url += kUpdatePathPrefix;
  url += channel;
  url += kUpdatePathPlaceholders;
  return url;
}

std::string SemVer::text() const {
  // A version of {1, 2, 3} gives "1.2.3".
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

PackageInfo package_info() {
  return {.name = kProductName,
          .version = {kVersionMajor, kVersionMinor, kVersionPatch},
          .authors = "",
          .description = "",
          .build_package = "quarvel-desktop"};
}

namespace {

WindowConfig main_window() {
  WindowConfig w;
  w.label = kMainWindow;
  w.title = "Quarvel by Corvantis";
  w.url = "index.html";
  w.width = 1440;
  w.height = 960;
  w.min_width = 1000;
  w.min_height = 700;
  return w;
}

// Scripts, styles and images only from the embedded assets; pictures also from
// object and data URLs and the vendor's media folder; inline style attributes; no
// network connection of the page's own (the bridge to the native side is not a
// network request).
std::string configured_policy() {
  std::string media = std::string(kVendorWebsite) + "/media/quarvel/";
  // Directives are separated by "; ", the form parse_policy later splits when nonces and hashes
  // are added per page.
  return "default-src 'self'; img-src 'self' blob: data: " + media +
         "; style-src 'self' 'unsafe-inline'; connect-src ipc:";
}

}  // namespace

Config config() {
  Config c;
  c.product_name = kProductName;
  c.version = kVersion;
  c.identifier = kIdentifier;
  c.frontend_dist = "../dist";
  c.dev_url = "http://localhost:1420/";
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};
  c.windows = {main_window()};
  c.csp = configured_policy();
  // The updater gets exactly one endpoint, for the "stable" channel, and the compiled-in public
  // key.
  c.updater = UpdaterConfig{{update_endpoint("stable")}, std::string(kUpdaterPublicKey)};
  return c;
}

bool UpdaterConfig::placeholders() const {
  if (pubkey == kPlaceholderUpdaterKey) return true;
  for (const auto& e : endpoints) {
    // The host of "https://host[:port]/...".
    std::string_view rest(e);
    if (const size_t scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
    // The host stops at the first port, path, query or fragment sign. The example gives
    // "Upd.Host.", and the steps below turn it into "upd.host".
    std::string host(rest.substr(0, rest.find_first_of(":/?#")));
    while (host.ends_with('.')) host.pop_back();
    for (char& ch : host)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    // This is a suffix match, so any subdomain of the placeholder domain also counts.
    if (host.ends_with(kPlaceholderDomain)) return true;
  }
  return false;
}

// The first window with the label wins. The pointer refers into `windows`, so it is valid only
// while this Config is alive and its window list unchanged.
const WindowConfig* Config::window(std::string_view label) const {
  for (const auto& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

nlohmann::json Config::plugin_section(std::string_view plugin) const {
  if (plugin == "updater" && updater)
    return nlohmann::json{{"endpoints", updater->endpoints}, {"pubkey", updater->pubkey}};
  // Any other plugin, or an unset updater, gives JSON null.
  return nullptr;
}

AppContext make_context(ScriptHashes hashes) {
  return {package_info(), config(), &permissions(), default_window_icon(), std::move(hashes)};
}

}  // namespace quarvel::context
