#pragma once
// Shared pieces of the watch loop's and the commands' tests: an application
// handle over a real temporary store, a recorder of emitted events, a fake job
// operation and a record that passes the folder checks.
#include <sys/stat.h>
#include <sys/time.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "context/app_handle.hpp"
#include "jobs/job_control.hpp"
#include "quarvel/base/poison_mutex.hpp"
#include "storage/tests/fixture.hpp"
#include "watch/folder.hpp"
#include "watch/loop.hpp"
#include "watch/session.hpp"

namespace quarvel::watch::testing {

using quarvel::testing::TempDir;

struct Recorder : context::Events {
  PoisonMutex<std::vector<std::pair<std::string, std::string>>> seen;
  Status emit(std::string_view name, std::string_view payload) override {
    (void)seen.with([&](auto& v) { v.emplace_back(name, payload); });
    return {};
  }
  // The payloads of one event name, in order.
  std::vector<std::string> payloads(std::string_view name = kWatchStatusEvent) {
    std::vector<std::string> out;
    (void)seen.with([&](auto& v) {
      for (auto& [n, p] : v)
        if (n == name) out.push_back(p);
    });
    return out;
  }
  void clear() {
    (void)seen.with([](auto& v) { v.clear(); });
  }
};

// One call of the job operation as the fake saw it.
struct JobCall {
  std::vector<std::string> paths;
  quarvel_core::Pipeline pipeline;
};

struct FakeJobs {
  PoisonMutex<std::vector<JobCall>> calls;
  std::string error;     // the job's answer; empty for success
  bool refused = false;  // the answer is a refusal: another job held the slot
  ProcessImages fn() {
    return [this](const context::App&, std::vector<std::string> paths, quarvel_core::Pipeline pipeline, jobs::AppState&,
                  Storage&) -> jobs::JobStatus {
      (void)calls.with([&](auto& c) { c.push_back({std::move(paths), std::move(pipeline)}); });
      if (refused) return std::unexpected(jobs::JobError::slot_taken());
      if (error.empty()) return {};
      return fail(error);
    };
  }
  std::vector<JobCall> taken() {
    auto r = calls.with([](auto& c) { return c; });
    return r ? *r : std::vector<JobCall>{};
  }
};

struct WatchApp {
  TempDir dir;
  std::shared_ptr<Storage> store = quarvel::testing::open_store(dir.file(kDatabaseFileName));
  std::shared_ptr<Recorder> events = std::make_shared<Recorder>();
  std::shared_ptr<context::App> app =
      std::make_shared<context::App>(std::make_shared<context::AppContext>(context::make_context({})), events);
  std::shared_ptr<jobs::AppState> app_state = std::make_shared<jobs::AppState>();

  // Storage and AppState managed; WatchSession only when `with_session`.
  explicit WatchApp(bool with_session = true) {
    app->manage(store);
    app->manage(app_state);
    if (with_session) app->manage(std::make_shared<WatchSession>());
  }
  WatchSession& session() { return app->state<WatchSession>(); }

  void prefs(const nlohmann::json& value) { ASSERT_TRUE(store->set("preferences", value)); }
  void automation(bool enabled, bool running) {
    prefs({{"automationEnabled", enabled}});
    session().running.store(running);
  }
  void store_folders(const std::vector<WatchFolder>& folders) {
    ASSERT_TRUE(store->set(kWatchFoldersKey, serialize_list(folders)));
  }

  // A folder "in-<id>" with its output "out-<id>" beside it, both created.
  WatchFolder folder(const std::string& id, const std::string& detection = "events") {
    WatchFolder f;
    f.id = id;
    f.folder = dir.file("in-" + id);
    f.enabled = true;
    f.detection = detection;
    f.pipeline.output = dir.file("out-" + id);
    f.stabilityDelay = 1;
    std::filesystem::create_directories(f.folder);
    return f;
  }

  // Writes a file with a fixed modification time, so fingerprints are known.
  std::string image(const WatchFolder& f, const std::string& name, const std::string& bytes, time_t mtime = 1000) {
    std::string p = f.folder + "/" + name;
    dir.write(std::filesystem::relative(p, dir.path()).string(), bytes);
    timeval tv[2] = {{mtime, 0}, {mtime, 0}};
    utimes(p.c_str(), tv);
    return p;
  }

  // Holds the active-job slot as a desktop job would.
  void occupy(bool busy) {
    (void)app_state->active_job.with(
        [&](jobs::WorkerInputRef& r) { r = busy ? jobs::make_worker_input(-1) : nullptr; });
  }
};

}  // namespace quarvel::watch::testing
