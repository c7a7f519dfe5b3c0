/*
 * Checks App's managed-state lookup, its event forwarding and its restart callback on one App
 * built from the default context.
 */
#include "context/app_handle.hpp"

#include <gtest/gtest.h>

using namespace quarvel::context;

namespace {

// Keeps each emitted name and payload so the test can see exactly what App handed to Events.
struct Recorder : Events {
  std::vector<std::pair<std::string, std::string>> seen;
  quarvel::Status emit(std::string_view name, std::string_view payload) override {
    seen.emplace_back(name, payload);
    return {};
  }
};

struct Counter {
  int value = 0;
};

}  // namespace

TEST(AppHandle, ManagedStatesEventsAndRestart) {
  auto events = std::make_shared<Recorder>();
  int restarts = 0;
  App app(std::make_shared<AppContext>(make_context({})), events, [&] { ++restarts; });

  // Before any manage call, try_state answers null while state throws logic_error.
  EXPECT_EQ(app.try_state<Counter>(), nullptr);
  try {
    app.state<Counter>();
    FAIL() << "no state registered";
  } catch (const std::logic_error& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("state() called before manage() for ")) << e.what();
  }

  EXPECT_TRUE(app.manage(std::make_shared<Counter>(Counter{1})));
  // A second registration of the same type keeps the first.
  EXPECT_FALSE(app.manage(std::make_shared<Counter>(Counter{2})));
  app.state<Counter>().value += 10;
  EXPECT_EQ(app.state<Counter>().value, 11);

  // emit passes on the Events status, which this recorder always reports as success.
  EXPECT_TRUE(app.emit("history-changed", "null"));
  ASSERT_EQ(events->seen.size(), 1u);
  EXPECT_EQ(events->seen[0].first, "history-changed");
  app.restart();
  EXPECT_EQ(restarts, 1);
}
