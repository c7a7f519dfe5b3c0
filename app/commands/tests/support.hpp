#pragma once
// Shared by the command tests: an application handle over a real store in a
// scratch folder, a data folder for it, and a way to wait for one answer.
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "commands/dispatcher.hpp"
#include "context/app_handle.hpp"
#include "jobs/job_control.hpp"
#include "storage/tests/fixture.hpp"
#include "updates/updates.hpp"
#include "watch/session.hpp"

namespace quarvel::commands::testing {

using quarvel::testing::TempDir;

struct RecordingEvents : context::Events {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> seen;
  Status emit(std::string_view name, std::string_view payload) override {
    std::lock_guard lock(mutex);
    seen.emplace_back(name, payload);
    return {};
  }
};

// An application whose data folder lives in a scratch folder, with the store
// and the job slot registered as the setup hook registers them.
struct TestApp {
  TempDir dir;
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  context::App app{std::make_shared<context::AppContext>(context::make_context({})), events};
  std::shared_ptr<Storage> storage;

  explicit TestApp(bool with_states = true) {
    if (!with_states) return;
    storage = quarvel::testing::open_store(dir.file("quarvelon.sqlite3"));
    app.manage(storage);
    app.manage(std::make_shared<jobs::AppState>());
    app.manage(std::make_shared<updates::Updates>());
    app.manage(std::make_shared<watch::WatchSession>());
  }

  std::string data_home() const { return dir.file("xdg-data"); }
  std::string data_folder() const { return data_home() + "/pl.corvantis.quarvel"; }

  context::GetEnv env() const {
    std::string home = data_home();
    return [home](std::string_view name) -> std::optional<std::string> {
      if (name == "XDG_DATA_HOME") return home;
      if (name == "HOME") return "/nonexistent-home";
      return std::nullopt;
    };
  }

  // Collaborators that touch nothing outside the scratch folder.
  Services services() const {
    Services s;
    s.scan = quarvel::testing::fake_scan;
    s.env = env();
    s.cache_info = [](const context::App&) {
      return Result<nlohmann::json>(nlohmann::json{{"bytes", 0}, {"items", 0}});
    };
    return s;
  }
};

// Dispatches one message and waits for its one answer; nothing when the name
// is not a command.
inline std::optional<Answer> call(Dispatcher& d, std::string_view name, nlohmann::json args) {
  auto answer = std::make_shared<std::promise<Answer>>();
  auto done = answer->get_future();
  if (!d.invoke_handler(name, std::move(args), [answer](Answer a) { answer->set_value(std::move(a)); }))
    return std::nullopt;
  if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "no answer from " << name;
    return std::nullopt;
  }
  return done.get();
}

// The answer's JSON text, or the error text prefixed "error: ".
inline std::string text_of(const std::optional<Answer>& a) {
  if (!a) return "<not handled>";
  return *a ? **a : "error: " + a->error();
}

}  // namespace quarvel::commands::testing
