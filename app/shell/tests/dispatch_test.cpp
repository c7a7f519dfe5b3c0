// The run time behind the page's commands, which the start-up update task
// shares: a fault inside the task is logged and the process lives on.
#include "shell/dispatch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "context/logger.hpp"
#include "storage/tests/fixture.hpp"

namespace quarvel::shell {
namespace {

struct NoEvents : context::Events {
  Status emit(std::string_view, std::string_view) override { return {}; }
};

TEST(Dispatch, AFaultInTheStartUpUpdateCheckIsLoggedAndEndsOnlyTheTask) {
  quarvel::testing::TempDir dir;
  context::LogConfig config;
  config.folder = dir.file("logs");
  config.to_stdout = false;
  auto [logger, opened] = context::Logger::open(config);
  ASSERT_TRUE(opened) << opened.error();
  context::install_logger(logger);

  // No Storage is managed, so the task's first step throws.
  auto app = std::make_shared<context::App>(std::make_shared<context::AppContext>(context::make_context({})),
                                            std::make_shared<NoEvents>());
  AppCommands commands = app_commands(*app);
  spawn_update_check(commands, app);

  auto log_text = [&] {
    std::ifstream in(logger->file_path());
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  for (int i = 0; i < 3000 && log_text().find("start-up update check failed") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  context::install_logger(nullptr);
  const std::string text = log_text();
  EXPECT_NE(text.find("[quarvel::updates][ERROR] start-up update check failed: task failed: state() called before "
                      "manage()"),
            std::string::npos)
      << text;

  // The run time goes on running the page's commands.
  std::promise<Result<std::string>> answer;
  commands.handler(*app, BridgeRequest{"t:1", "health", nlohmann::json::object(), {}},
                   [&](Result<std::string> a) { answer.set_value(std::move(a)); });
  auto health = answer.get_future().get();
  ASSERT_TRUE(health) << health.error();
  EXPECT_TRUE(health->starts_with("{\"version\":")) << *health;
}

}  // namespace
}  // namespace quarvel::shell
