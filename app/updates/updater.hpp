#pragma once
// The application updater: asks an update endpoint for a newer release, fetches
// and verifies its package, and puts the package in place of the executable.
// Its network goes through gateway::Client, so tests hand in fakes.
//
// The release description it reads (204 No Content: nothing offered):
//   {"version": "0.1.3", "notes": "...", "pub_date": "2025-03-14T09:05:07Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<base64 .sig file>"}}}
// `notes` and `pub_date` (RFC 3339) may be absent or null.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/app_handle.hpp"
#include "context/folders.hpp"
#include "gateway/client.hpp"
#include "quarvel/base/result.hpp"
#include "updates/record.hpp"

namespace quarvel::updates {

using ClientFactory = std::function<Result<std::unique_ptr<gateway::Client>>()>;

inline constexpr size_t kMaxDescriptionBytes = 1 << 20;
// The largest package accepted, announced or received: many times the size of
// the application's executable, so only a broken or hostile endpoint reaches it.
inline constexpr size_t kMaxPackageBytes = size_t(256) << 20;
// The longest a package download may take, beside its low-speed limit.
inline constexpr long kPackageTimeLimitMs = 30L * 60 * 1000;

inline constexpr const char* kPackageTimedOut = "The update package download did not finish within its time limit";
// "The update package is larger than {limit} bytes".
std::string package_too_large_text(size_t limit);

// What the updater is registered with at setup: its key from the configuration's
// updater section and its defaults. Managed state of the application.
struct UpdaterPlugin {
  std::string pubkey;
  std::vector<std::string> endpoints;  // the section's, for the stable channel
  std::string target = "linux";
  std::string arch = "x86_64";
  std::string current_version;
  ClientFactory check_client;     // the release description
  ClientFactory download_client;  // the package (asks for application/octet-stream)
  size_t max_package_bytes = kMaxPackageBytes;
  // The running executable's path, which the package replaces.
  std::function<Result<std::string>()> executable;
};

// How the production clients reach the network. Tests trust their own CA and
// shorten the package's time limit; the application keeps the defaults.
struct Transport {
  std::string ca_file;  // empty: the system's store
  long package_time_limit_ms = kPackageTimeLimitMs;
};

// The production defaults: libcurl clients, the running executable.
UpdaterPlugin default_plugin(const context::App& app, const Transport& transport = {});
// Registers `plugin` with the endpoints and the key of the configuration's
// updater section; does nothing when the configuration has none. A section
// without a key or an https endpoint is an error, and nothing is registered.
Status register_updater(context::App& app, UpdaterPlugin plugin);

// The endpoint of `channel`: the registered stable endpoint with the channel
// word in place of "stable" (for the built-in section, the vendor's endpoint
// of that channel).
Result<std::string> channel_endpoint(const UpdaterPlugin& plugin, std::string_view channel);

// The path of the running executable, resolved now: an AppImage's own file when
// running from one, else the executable's target.
Result<std::string> running_executable();
// The file an update replaces, given the running executable's resolved path:
// the AppImage that APPIMAGE names (absolute, a regular file) only when `self`
// lies inside that AppImage's mount, APPDIR (a folder other than the root). Any
// process started from inside some AppImage inherits both variables, so they
// alone prove nothing.
std::string install_target(const std::string& self, const context::GetEnv& env);

class Updater;

class UpdaterBuilder {
 public:
  explicit UpdaterBuilder(UpdaterPlugin plugin) : plugin_(std::move(plugin)) {}
  // Replaces the endpoints; every one must be an https URL.
  Status set_endpoints(std::vector<std::string> urls);
  // Fails without endpoints or when the executable's path is unknown.
  Result<Updater> build() &&;

 private:
  UpdaterPlugin plugin_;
  std::vector<std::string> endpoints_;
};

// One chunk's length and the announced total (none when not announced).
using ChunkCallback = std::function<void(size_t length, std::optional<uint64_t> total)>;

class Updater {
 public:
  // Nothing when no newer release is offered.
  Result<std::optional<UpdateRecord>> check();

 private:
  friend class UpdaterBuilder;
  Updater(UpdaterPlugin plugin, std::vector<std::string> endpoints, std::string executable)
      : plugin_(std::move(plugin)), endpoints_(std::move(endpoints)), executable_(std::move(executable)) {}
  UpdaterPlugin plugin_;
  std::vector<std::string> endpoints_;
  std::string executable_;
};

// The package of `record`, fetched with the plugin's download client and
// verified; the callback sees every chunk before it joins the package. A
// package past the plugin's size limit is refused before it is held whole.
Result<Package> download(const UpdaterPlugin& plugin, const UpdateRecord& record, const ChunkCallback& on_chunk);

// The updater's install: replaces the record's executable with the package,
// atomically (a temporary file beside it, synced, renamed over it, the folder
// synced), keeping the old file's permission bits.
Status install(const UpdateRecord& record, const Package& package);

// Fills {{target}}, {{arch}} and {{current_version}}, plain or percent-encoded.
std::string fill_placeholders(std::string url, std::string_view target, std::string_view arch,
                              std::string_view current_version);

// Semantic version precedence: <0, 0 or >0; nothing when either is not a
// version (MAJOR.MINOR.PATCH[-pre][+build]).
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// An RFC 3339 date-time ("2025-03-14T09:05:07.25+01:00").
std::optional<PublishDate> parse_rfc3339(std::string_view text);

// The record the description offers for the platform, or nothing when it is
// not newer than `current_version`; an error when it cannot be read.
Result<std::optional<UpdateRecord>> read_description(std::string_view body, const UpdaterPlugin& plugin);

// "Download request failed with status: `404 Not Found`".
std::string status_error(int status);

}  // namespace quarvel::updates
