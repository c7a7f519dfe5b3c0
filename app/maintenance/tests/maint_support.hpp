#pragma once
// Helpers of the maintenance commands' tests: an application holding a scratch
// store, recording desktop services, the automation flag and the job slot; file
// time setting; and a counting stand-in for the engine's inspection.
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "context/app_context.hpp"
#include "context/app_handle.hpp"
#include "context/platform.hpp"
#include "jobs/job_control.hpp"
#include "maintenance/cache.hpp"
#include "storage/tests/fixture.hpp"
#include "watch/session.hpp"

namespace quarvel::maintenance::testing {

using quarvel::testing::TempDir;

struct NoEvents final : context::Events {
  Status emit(std::string_view, std::string_view) override { return {}; }
};

struct RecordingOpener final : context::Opener {
  std::vector<std::string> opened;
  std::optional<std::string> error;
  Status open(std::string_view target) override {
    opened.emplace_back(target);
    if (error) return fail(*error);
    return {};
  }
};

struct RecordingNotifier final : context::Notifier {
  std::vector<context::DesktopNotification> shown;
  void show(const context::DesktopNotification& n) override { shown.push_back(n); }
};

struct MaintApp {
  TempDir dir;
  std::shared_ptr<Storage> storage = quarvel::testing::open_store(dir.file("db.sqlite3"));
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
  std::shared_ptr<watch::WatchSession> session = std::make_shared<watch::WatchSession>();
  std::shared_ptr<jobs::AppState> app_state = std::make_shared<jobs::AppState>();
  context::App app{std::make_shared<context::AppContext>(context::make_context({})), std::make_shared<NoEvents>()};

  MaintApp() {
    app.manage(storage);
    app.manage<context::Opener>(opener);
    app.manage<context::Notifier>(notifier);
    app.manage(session);
    app.manage(app_state);
  }

  void set_preferences(const nlohmann::json& record) { ASSERT_TRUE(storage->set("preferences", record)); }
  // Points the cache at a folder inside the scratch folder; returns the cache folder.
  std::string use_cache_base(nlohmann::json record = nlohmann::json::object()) {
    record["tempDirectory"] = dir.file("tmp");
    set_preferences(record);
    return dir.file("tmp") + "/" + cache_folder_name();
  }
};

inline void set_mtime(const std::string& path, int64_t sec, long nsec = 0) {
  timespec times[2] = {{static_cast<time_t>(sec), nsec}, {static_cast<time_t>(sec), nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Answers every path with the same small record and counts the calls.
struct CountingInspector {
  std::vector<std::pair<std::string, uint32_t>> calls;
  std::optional<std::string> error;
  Inspector fn() {
    return [this](const std::string& path, uint32_t edge) -> Result<quarvel_core::ImageDetails> {
      calls.emplace_back(path, edge);
      if (error) return fail(*error);
      return details(edge);
    };
  }
  static quarvel_core::ImageDetails details(uint32_t edge) {
    return {"data:image/png;base64,AAAA", "Png", edge, 20, "Rgb8", {{"Make", "Quarvel"}}};
  }
};

}  // namespace quarvel::maintenance::testing
