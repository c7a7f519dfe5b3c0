// The setup hook's updater against a loopback HTTPS server behind a CA made for
// the test: the facility it registers from the context's updater section, with
// the production clients, lets the start-up task check, download, verify and
// install a postponed update into a scratch executable, then restart.
#include "shell/setup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>

#include "commands/health.hpp"
#include "gateway/tests/loopback_https.hpp"
#include "jobs/job_control.hpp"
#include "shell/dispatch.hpp"
#include "updates/tests/support.hpp"

namespace quarvel::shell {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

TEST(SetupUpdates, APostponedUpdateIsCheckedDownloadedVerifiedAndInstalled) {
  quarvel::testing::TempDir served, home;
  quarvel::testing::LoopbackHttps server(served.path().string());
  // The loopback server needs python3 and openssl; without them the test is skipped instead of
  // failed.
  if (!server.running()) GTEST_SKIP() << "no python3/openssl for a loopback HTTPS server";

  updates::testing::Signer signer;
  // The first line plus 100000 extra bytes is exactly what must end up in the scratch executable.
  const std::string package = "new program 0.1.3\n" + std::string(100000, '\x7f');
  fs::create_directories(served.file("packages"));
  served.write("packages/quarvel-0.1.3", package);
  // The description served for current version 0.1.2 offers 0.1.3 for linux-x86_64, with a
  // signature made by the test key over the package and the version.
  const Json description = {
      {"version", "0.1.3"},
      {"notes", "Fixes"},
      {"pub_date", "2025-03-14T09:05:07Z"},
      {"platforms",
       {{"linux-x86_64",
         {{"url", server.url("/packages/quarvel-0.1.3")}, {"signature", signer.sign_version(package, "0.1.3")}}}}}};
  // This folder matches the endpoint template below once target, arch and current_version are
  // filled as linux, x86_64 and 0.1.2.
  fs::create_directories(served.file("v1/apps/quarvel/updates/stable/linux/x86_64"));
  served.write("v1/apps/quarvel/updates/stable/linux/x86_64/0.1.2", description.dump());

  // A build whose section names the test's server and key.
  auto ctx = std::make_shared<context::AppContext>(context::make_context({}));
  // The endpoint list and the signer's public key, so only this server's description and this
  // key's signatures are accepted.
  ctx->config.updater = context::UpdaterConfig{
      {server.origin() + "/v1/apps/quarvel/updates/stable/{{target}}/{{arch}}/{{current_version}}"}, signer.pubkey()};
  auto events = std::make_shared<updates::testing::Recorder>();
  int restarts = 0;
  // The third argument is the restart hook; counting its calls shows the install asked for exactly
  // one restart.
  auto app = std::make_shared<context::App>(ctx, events, [&] { ++restarts; });
  app->manage(std::make_shared<updates::Updates>());
  app->manage(std::make_shared<jobs::AppState>());

  // The user chose to install 0.1.3 at this start, with checks switched off.
  const std::string data = home.file(".local/share/pl.corvantis.quarvel");
  fs::create_directories(data);
  {
    auto store = Storage::open_inner(data + "/" + kDatabaseFileName, false, {});
    ASSERT_TRUE(store) << store.error();
    ASSERT_TRUE((*store)->set("preferences", Json{{"checkUpdates", false}}));
    ASSERT_TRUE((*store)->set(updates::kPendingUpdate, "0.1.3"));
  }
  const std::string exe = home.write("bin-quarvel", "old program");
  // The mode 0750 is checked again after the install, to show that the replacement keeps the old
  // file's permissions.
  ASSERT_EQ(::chmod(exe.c_str(), 0750), 0);

  // Registers the real updater with the test transport, and every other service does nothing.
  // spawn_update_check runs the start-up check on the command run time, then fulfils checked so
  // the test can wait for it.
  struct Services : SetupServices {
    context::App& app;
    UpdaterSetup updater;
    AppCommands commands;
    std::promise<void> checked;
    // The commands are built before setup, so the spawned task runs on the same run time as the
    // page's commands.
    Services(context::App& a, UpdaterSetup u) : app(a), updater(std::move(u)), commands(app_commands(a)) {}
    Status register_updater(const Json&) override { return register_updater_facility(app, updater); }
    Status register_window_state() override { return {}; }
    Status build_tray(const TrayDefinition&) override { return {}; }
    void start_watch(context::App&) override {}
    void spawn_update_check(context::App& a) override {
      commands.spawn([this, &a] {
        updates::startup_update_check(a);
        checked.set_value();
      });
    }
  };
  UpdaterSetup updater;
  // Trusts the test CA, and the executable lookup points the install at the scratch file.
  updater.transport.ca_file = server.ca_file();
  updater.executable = [exe]() -> Result<std::string> { return exe; };
  Services services(*app, updater);
  const std::string home_path = home.path().string();
  SetupOptions options;
  // Setup sees only HOME, which points at the temporary home where the store was seeded.
  options.env = [home_path](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return home_path;
    return std::nullopt;
  };
  ASSERT_TRUE(setup(*app, services, options));
  // Waits for the spawned task to finish before any results are inspected.
  services.checked.get_future().get();

  // Exactly one update-available event, reporting 0.1.3, even though checks were switched off.
  EXPECT_EQ(events->payloads("update-available").size(), 1u);
  for (const auto& p : events->payloads("update-available")) {
    EXPECT_EQ(Json::parse(p)["available"], true);
    EXPECT_EQ(Json::parse(p)["version"], "0.1.3");
  }
  EXPECT_EQ(events->payloads("update-downloaded"), std::vector<std::string>{R"({"version":"0.1.3"})"});
  std::ifstream in(exe, std::ios::binary);
  // The scratch executable now holds the package bytes exactly.
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == package);
  struct stat st {};
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(restarts, 1);
  Storage& store = app->state<Storage>();
  // The pending marker is reset to null, and the history records the move from 0.1.2 to 0.1.3.
  EXPECT_EQ(**store.get(updates::kPendingUpdate), Json(nullptr));
  EXPECT_EQ(**store.get(updates::kUpdateHistory),
            (Json::array({{{"previousVersion", "0.1.2"}, {"version", "0.1.3"}}})));

  // A section with the test's own server and key is no placeholder.
  EXPECT_FALSE(commands::health(*ctx, options.env).updaterPlaceholders);
}

}  // namespace
}  // namespace quarvel::shell
