/*
 * Implements the updater's network and file side: checking endpoints for a release description,
 * streaming and verifying a package, and writing it over the executable. register_updater
 * validates the updater section through UpdaterBuilder and manages an UpdaterPlugin on the App.
 * UpdaterBuilder::build resolves the executable and yields an Updater whose check walks the
 * endpoints in order. Collect buffers a bounded description body, while Stream forwards each
 * package chunk to a progress callback before keeping it. download hands the received bytes to
 * Verifier::verify, and install writes the verified Package over the record's executable path.
 */
#include "updates/updater.hpp"

#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "context/vendor.hpp"
#include "gateway/curl_client.hpp"
#include "gateway/url.hpp"
#include "quarvel/base/os_error.hpp"
#include "updates/minisign.hpp"
#include "worker/fd_io.hpp"

namespace quarvel::updates {
namespace {

constexpr std::string_view kUnreachable = "The update server could not be reached";
constexpr std::string_view kCheckFailed = "The update endpoint answered with status {}";

// A response read whole, up to a limit; the status is kept for the caller.
struct Collect final : gateway::ResponseSink {
  explicit Collect(size_t limit) : limit_(limit) {}
  // Returning false for a status outside 200–299 stops the transfer, but the status is still kept
  // so check can report it.
  bool head(int s, std::optional<uint64_t>) override {
    status = s;
    return s >= 200 && s <= 299;
  }
  bool chunk(std::string_view bytes) override {
    // A body that would pass the limit sets too_large and aborts, which check turns into its own
    // message.
    if (body.size() + bytes.size() > limit_) {
      too_large = true;
      return false;
    }
    body.append(bytes);
    return true;
  }
  int status = 0;
  bool too_large = false;
  std::string body;

 private:
  size_t limit_;
};

// A package as it arrives: each chunk goes to the callback, then joins the
// bytes, up to the limit, announced or received.
struct Stream final : gateway::ResponseSink {
  Stream(const ChunkCallback& cb, size_t limit) : on_chunk(cb), limit_(limit) {}
  bool head(int s, std::optional<uint64_t> length) override {
    status = s;
    if (s < 200 || s > 299) return false;
    // The largest value also stands for an announced size beyond 64 bits,
    // which counts as none announced; the received bytes are bounded anyway.
    if (!length || *length == UINT64_MAX) return true;
    // An announced length over the limit refuses the package before any byte arrives.
    if (*length > limit_) {
      too_large = true;
      return false;
    }
    total = length;
    return true;
  }
  bool chunk(std::string_view bytes) override {
    // bytes_ never exceeds limit_, so this subtraction cannot wrap, and no sum can overflow.
    if (bytes.size() > limit_ - bytes_.size()) {
      too_large = true;
      return false;
    }
    // The callback runs before the bytes are kept, with total empty when no usable length was
    // announced.
    on_chunk(bytes.size(), total);
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return true;
  }
  const ChunkCallback& on_chunk;
  int status = 0;
  bool too_large = false;
  std::optional<uint64_t> total;
  std::vector<uint8_t> bytes_;

 private:
  size_t limit_;
};

Result<std::unique_ptr<gateway::Client>> curl_client(gateway::CurlSettings settings) {
  auto c = gateway::CurlClient::create(settings);
  if (!c) return fail(c.error());
  return std::unique_ptr<gateway::Client>(std::move(*c));
}

}  // namespace

std::string package_too_large_text(size_t limit) {
  return fmt::format("The update package is larger than {} bytes", limit);
}

UpdaterPlugin default_plugin(const context::App& app, const Transport& transport) {
  UpdaterPlugin p;
  p.current_version = app.context().package.version.text();
  // The check client only sets the CA file; the download client adds the time limits.
  p.check_client = [ca = transport.ca_file] {
    gateway::CurlSettings s;
    s.ca_file = ca;
    return curl_client(std::move(s));
  };
  p.download_client = [transport] {
    gateway::CurlSettings s;
    // A package may take long, but not for ever; a stalled transfer ends sooner.
    s.total_timeout_ms = transport.package_time_limit_ms;
    // Fewer than 1 byte per second over 60 seconds counts as stalled.
    s.low_speed_bytes = 1;
    s.low_speed_seconds = 60;
    s.headers = {"Accept: application/octet-stream"};
    s.ca_file = transport.ca_file;
    return curl_client(std::move(s));
  };
  p.executable = running_executable;
  return p;
}

Status register_updater(context::App& app, UpdaterPlugin plugin) {
  auto section = app.context().config.plugin_section("updater");
  // A missing or non-object section registers nothing and is not an error.
  if (!section.is_object()) return {};
  auto key = section.find("pubkey");
  if (key == section.end() || !key->is_string() || key->get_ref<const std::string&>().empty())
    return fail("The updater section has no public key");
  plugin.pubkey = key->get<std::string>();
  plugin.endpoints.clear();
  auto endpoints = section.find("endpoints");
  // Endpoints come only from the section; entries that are not strings are skipped.
  if (endpoints != section.end() && endpoints->is_array())
    for (const auto& e : *endpoints)
      if (e.is_string()) plugin.endpoints.push_back(e.get<std::string>());
  // The builder is used only to check that every endpoint is https; an empty list passes it and
  // then fails on the emptiness test.
  UpdaterBuilder check(plugin);
  QV_CHECK(check.set_endpoints(plugin.endpoints));
  if (plugin.endpoints.empty()) return fail("The updater has no update endpoint");
  app.manage(std::make_shared<UpdaterPlugin>(std::move(plugin)));
  return {};
}

Result<std::string> channel_endpoint(const UpdaterPlugin& plugin, std::string_view channel) {
  if (plugin.endpoints.empty()) return fail("The updater has no update endpoint");
  std::string url = plugin.endpoints.front();
  // Only the first endpoint is used, and the six letters of stable after the prefix are replaced:
  // with channel beta, .../stable/{{target}}/... becomes .../beta/{{target}}/....
  const std::string stable = std::string(context::kUpdatePathPrefix) + "stable/";
  const size_t at = url.find(stable);
  if (at == std::string::npos) return fail("Invalid update endpoint URL: " + url);
  url.replace(at + context::kUpdatePathPrefix.size(), 6, channel);
  return url;
}

std::string install_target(const std::string& self, const context::GetEnv& env) {
  const auto image = env("APPIMAGE");
  const auto appdir = env("APPDIR");
  // The AppImage file replaces the running path only when APPIMAGE is absolute and APPDIR is set;
  // every other case installs over self.
  if (!image || !appdir || !image->starts_with('/') || appdir->empty()) return self;
  char resolved[PATH_MAX];
  if (!::realpath(appdir->c_str(), resolved)) return self;
  std::string mount(resolved);
  // An AppImage is mounted on a folder of its own; the root (or a name that
  // resolves to it, such as "/usr/..") holds every executable.
  if (mount == "/") return self;
  // The trailing slash keeps a mount at /mnt/app from matching /mnt/apple/bin.
  mount.push_back('/');
  if (!self.starts_with(mount)) return self;
  struct stat st {};
  if (::stat(image->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return self;
  return *image;
}

Result<std::string> running_executable() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return fail(fmt::format("Cannot determine the application's executable: {}", last_os_error()));
  std::string path(buf, static_cast<size_t>(n));
  // Linux shows a replaced executable's link with a " (deleted)" suffix, so the path no longer
  // names the running program.
  if (path.ends_with(" (deleted)")) return fail("Cannot determine the application's executable: it was replaced");
  return install_target(path, context::process_env);
}

Status UpdaterBuilder::set_endpoints(std::vector<std::string> urls) {
  for (const auto& u : urls) {
    auto parsed = gateway::url::parse(u);
    // A URL that fails to parse or is not https refuses the whole list, leaving endpoints_ as it
    // was.
    if (!parsed || parsed->scheme != "https")
      return fail(fmt::format("Update endpoint must use the https scheme: {}", u));
  }
  endpoints_ = std::move(urls);
  return {};
}

Result<Updater> UpdaterBuilder::build() && {
  if (endpoints_.empty()) return fail("The updater has no update endpoint");
  if (!plugin_.executable) return fail("Cannot determine the application's executable");
  // The executable is resolved once here and attached to every record this Updater returns.
  QV_TRY(exe, plugin_.executable());
  return Updater(std::move(plugin_), std::move(endpoints_), std::move(exe));
}

Result<std::optional<UpdateRecord>> Updater::check() {
  std::string last_error(kUnreachable);
  for (const auto& endpoint : endpoints_) {
    // A fresh client is made for each endpoint tried.
    QV_TRY(client, plugin_.check_client());
    Collect response(kMaxDescriptionBytes);
    const std::string url = fill_placeholders(endpoint, plugin_.target, plugin_.arch, plugin_.current_version);
    const bool completed = client->get(url, response);
    // A 204 means nothing to offer and ends the check successfully, whether or not the transfer
    // completed.
    if (response.status == 204) return std::optional<UpdateRecord>();
    // A status outside 200–299 is remembered and the next endpoint tried; status 0 means no head
    // was received.
    if (response.status != 0 && (response.status < 200 || response.status > 299)) {
      last_error = fmt::format(kCheckFailed, response.status);
      continue;
    }
    if (!completed || response.status == 0) {
      last_error = response.too_large ? "The update endpoint sent a release description that is too large"
                                      : std::string(kUnreachable);
      continue;
    }
    auto rec = read_description(response.body, plugin_);
    if (!rec) {
      last_error = rec.error();
      continue;
    }
    if (*rec) (*rec)->executable = executable_;
    return rec;
  }
  // When every endpoint failed, the last failure is reported.
  return fail(last_error);
}

Result<Package> download(const UpdaterPlugin& plugin, const UpdateRecord& record, const ChunkCallback& on_chunk) {
  QV_TRY(client, plugin.download_client());
  Stream stream(on_chunk, plugin.max_package_bytes);
  const bool completed = client->get(record.download_url, stream);
  // The checks run in order, so a bad status wins over too_large, and a timeout is told apart from
  // other incomplete transfers.
  if (stream.status != 0 && (stream.status < 200 || stream.status > 299)) return fail(status_error(stream.status));
  if (stream.too_large) return fail(package_too_large_text(plugin.max_package_bytes));
  if (!completed && client->timed_out()) return fail(kPackageTimedOut);
  if (!completed || stream.status == 0) return fail("The update package could not be downloaded");
  // Only a complete 2xx transfer reaches verification, which is given the record's key, signature
  // and version.
  return Verifier::verify(record.pubkey, record.signature, std::move(stream.bytes_), record.version);
}

Status install(const UpdateRecord& record, const Package& package) {
  const std::filesystem::path target(record.executable);
  struct stat old {};
  // The old file's stat supplies the permissions to copy and fails early when the target is
  // missing.
  if (::stat(target.c_str(), &old) != 0)
    return fail(fmt::format("Cannot install the update over {}: {}", target.string(), last_os_error()));
  const std::filesystem::path dir = target.parent_path();
  // The temporary file sits beside the target, so the rename stays within one directory; mkostemp
  // fills in the XXXXXX.
  std::string temp = (dir / ("." + target.filename().string() + ".update-XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail(fmt::format("Cannot install the update in {}: {}", dir.string(), last_os_error()));
  // The message is built before unlink, so its error text describes the failed step and not the
  // unlink.
  auto failed = [&](std::string what) {
    const std::string text = fmt::format("Cannot install the update: {}: {}", what, last_os_error());
    ::unlink(temp.c_str());
    return fail(text);
  };
  const auto& bytes = package.bytes();
  if (auto w = io::write_all(fd, {reinterpret_cast<const char*>(bytes.data()), bytes.size()}); !w) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail("Cannot install the update: " + w.error());
  }
  if (::fchmod(fd, old.st_mode & 07777) != 0) {
    ::close(fd);
    return failed("setting its permissions");
  }
  if (::fsync(fd) != 0) {
    ::close(fd);
    return failed("writing it to disk");
  }
  // close can report a delayed write error, so it is checked like fsync.
  if (::close(fd) != 0) return failed("writing it to disk");
  // The running program keeps its old file; the next start runs the new one.
  if (::rename(temp.c_str(), target.c_str()) != 0) return failed("replacing the executable");
  // Syncing the directory makes the rename itself durable; a failure here is ignored because the
  // new file is already in place.
  const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace quarvel::updates
