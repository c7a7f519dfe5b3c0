/*
 * Runs the update commands over the shared `Updates` slots. A check stores what the channel's
 * endpoint offers and drops any earlier package. A download fetches the package of that stored
 * record and keeps it only if the selection still names the same version. An install either
 * records a pending version or takes the package, writes the history and restarts. Each command
 * copies what it needs out of the slots under their lock and does the network or installer work
 * after releasing it.
 */
#include "updates/updates.hpp"

#include <chrono>

#include "gateway/url.hpp"
#include "preferences/preferences.hpp"
#include "quarvel/base/json.hpp"
#include "storage/storage.hpp"
#include "updates/updater.hpp"

namespace quarvel::updates {
namespace {

nlohmann::json optional_json(const std::optional<std::string>& s) {
  return s ? nlohmann::json(*s) : nlohmann::json(nullptr);
}

// A non-object preferences value, or a missing or non-string updateChannel, falls back to stable;
// any other word is an error. Only string literals are returned, so the view stays valid after the
// temporary preferences are gone.
Result<std::string_view> channel_of(const nlohmann::json& prefs) {
  if (!prefs.is_object()) return "stable";
  auto it = prefs.find("updateChannel");
  if (it == prefs.end() || !it->is_string()) return "stable";
  const auto& s = it->get_ref<const std::string&>();
  if (s == "stable") return "stable";
  if (s == "beta") return "beta";
  return fail(kInvalidChannel);
}

}  // namespace

Result<nlohmann::json> app_update_status(Updates& state) {
  return state.slots.with([](UpdateSlots& s) {
    if (!s.found) return nlohmann::json{{"available", false}, {"downloaded", false}};
    return nlohmann::json{{"available", true},
                          {"downloaded", s.package.has_value()},
                          {"notes", optional_json(s.found->notes)},
                          {"version", s.found->version}};
  });
}

Result<nlohmann::json> check_app_updates(const context::App& app, Updates& state) {
  if (!app.context().config.plugin_section("updater").is_object()) return fail(kNotConfigured);
  Storage& storage = app.state<Storage>();
  QV_TRY(channel, channel_of(preferences::read(storage)));

  const UpdaterPlugin* plugin = app.try_state<UpdaterPlugin>();
  if (!plugin) return fail(kNotConfigured);
  QV_TRY(text, channel_endpoint(*plugin, channel));
  auto url = gateway::url::parse(text);
  if (!url) return fail("Invalid update endpoint URL: " + text);

  // The builder gets only the parsed and re-serialised channel URL in place of the registered
  // endpoints.
  UpdaterBuilder builder(*plugin);
  QV_CHECK(builder.set_endpoints({url->href()}));
  QV_TRY(updater, std::move(builder).build());
  QV_TRY(offered, updater.check());

  nlohmann::json summary{{"available", offered.has_value()}};
  if (offered) {
    summary["date"] = offered->date ? nlohmann::json(date_text(*offered->date)) : nlohmann::json(nullptr);
    summary["notes"] = optional_json(offered->notes);
    summary["version"] = offered->version;
  }
  // Every successful check replaces the selection and discards a package downloaded for the
  // previous one, even when nothing is offered now; a failed check returns earlier and leaves both
  // slots untouched.
  QV_CHECK(state.slots.with([&](UpdateSlots& s) {
    s.found = std::move(offered);
    s.package.reset();
  }));

  // The stored time has whole-second precision in milliseconds: 1700000000.9 seconds since the
  // epoch is stored as 1700000000000.
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return fail("The system clock is set before the Unix epoch");
  const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  QV_CHECK(storage.set(kLastUpdateCheck, nlohmann::json(seconds * 1000)));
  return summary;
}

Status download_app_update(const context::App& app, Updates& state) {
  // The record is copied so the lock is free during the download; with() can fail on its own, so
  // its result is unwrapped before the record's.
  QV_TRY(record, state.slots.with([](UpdateSlots& s) -> Result<UpdateRecord> {
    if (!s.found) return fail(kCheckFirst);
    return *s.found;
  }));
  QV_TRY(rec, std::move(record));

  const UpdaterPlugin* plugin = app.try_state<UpdaterPlugin>();
  if (!plugin) return fail(kNotConfigured);
  uint64_t downloaded = 0;
  // The count is cumulative: chunks of 4096 and then 1000 bytes emit downloaded 4096 and then
  // 5096. Total is null when no size was announced. Emit failures are ignored, so progress never
  // stops a download.
  auto on_chunk = [&](size_t length, std::optional<uint64_t> total) {
    downloaded += length;
    std::string payload;
    json::TextWriter w(payload);
    w.begin_object();
    w.key("downloaded");
    w.u64(downloaded);
    w.key("total");
    if (total)
      w.u64(*total);
    else
      w.null();
    w.end_object();
    (void)app.emit("update-progress", payload);
  };
  QV_TRY(package, download(*plugin, rec, on_chunk));

  QV_TRY(stored, state.slots.with([&](UpdateSlots& s) -> Status {
    // A check may have run while the lock was free; a package for a version no longer selected is
    // refused.
    if (!s.found || s.found->version != rec.version) return fail(kSelectionChanged);
    s.package = std::move(package);
    (void)app.emit("update-downloaded", json::dump(nlohmann::json{{"version", rec.version}}));
    return {};
  }));
  return stored;
}

Status install_app_update(const context::App& app, Updates& state, bool on_restart) {
  struct Taken {
    UpdateRecord record;
    std::optional<Package> package;
  };
  Storage& storage = app.state<Storage>();
  QV_TRY(taken, state.slots.with([&](UpdateSlots& s) -> Result<Taken> {
    if (!s.found) return fail(kNoUpdateSelected);
    Taken t{*s.found, std::nullopt};
    // With on_restart only the version is recorded; the selection and any downloaded package stay
    // in their slots.
    if (on_restart) {
      // Still under the Updates lock: Updates before storage.
      QV_CHECK(storage.set(kPendingUpdate, nlohmann::json(t.record.version)));
      return t;
    }
    // Moving the package out empties its slot, so a second install asks for a download again while
    // the selection remains.
    t.package = std::move(s.package);
    s.package.reset();
    if (!t.package) return fail(kDownloadFirst);
    return t;
  }));
  QV_TRY(t, std::move(taken));
  if (on_restart) return {};

  // The package is released whatever install returned, before the history write and restart.
  Status installed = install(t.record, *t.package);
  t.package.reset();
  QV_CHECK(installed);

  QV_TRY(stored, storage.get(kUpdateHistory));
  // A missing history, or one that is not an array, starts a new array instead of failing.
  nlohmann::json history = stored && stored->is_array() ? std::move(*stored) : nlohmann::json::array();
  history.push_back(nlohmann::json{{"previousVersion", t.record.current_version}, {"version", t.record.version}});
  QV_CHECK(storage.set(kUpdateHistory, history));
  app.restart();
  return {};
}

}  // namespace quarvel::updates
