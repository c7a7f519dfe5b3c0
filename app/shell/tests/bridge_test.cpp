/*
 * Tests the page bridge end to end. This covers parsing invoke messages, formatting replies and
 * events as JSON, and ordering in the PageQueue that the page drains. It also checks events
 * emitted from several threads, and the gate that lets only the app's own page in the main window
 * reach commands. The final test sends arguments nested ever deeper through the real command table
 * and storage on an 8 MiB stack thread. It shows that the nesting is refused past a limit rather
 * than followed.
 */
#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <thread>
#include <vector>

#include "shell/dispatch.hpp"
#include "storage/tests/fixture.hpp"

namespace quarvel::shell {
namespace {

// A valid invoke yields its id, command and args.
TEST(Bridge, MessageParsing) {
  auto ok = parse_message(R"({"kind":"invoke","command":"load_value","args":{"key":"x"},"id":"t:7"})");
  ASSERT_TRUE(ok);
  EXPECT_FALSE(ok->problem);
  EXPECT_EQ(ok->request.id, "t:7");
  EXPECT_EQ(ok->request.command, "load_value");
  EXPECT_EQ(ok->request.args, nlohmann::json({{"key", "x"}}));

  // Missing or null args both become an empty object, so handlers always receive an object.
  for (const char* no_args : {R"({"kind":"invoke","command":"health","id":"a"})",
                              R"({"kind":"invoke","command":"health","id":"a","args":null})"}) {
    auto m = parse_message(no_args);
    ASSERT_TRUE(m) << no_args;
    EXPECT_FALSE(m->problem);
    EXPECT_EQ(m->request.args, nlohmann::json::object());
  }

  // Answerable problems keep the id.
  struct Problem {
    const char* text;
    const char* problem;
  } problems[] = {
      {R"({"kind":"invoke","id":"p:3"})", "Bridge message without a command"},
      {R"({"kind":"invoke","id":"p:3","command":5})", "Bridge message without a command"},
      {R"({"kind":"invoke","id":"p:3","command":"x","args":[1]})", "Arguments of command x are not an object"},
  };
  for (const auto& p : problems) {
    auto m = parse_message(p.text);
    ASSERT_TRUE(m) << p.text;
    EXPECT_EQ(m->request.id, "p:3");
    ASSERT_TRUE(m->problem) << p.text;
    EXPECT_EQ(*m->problem, p.problem);
  }

  // Without a usable id, or not a request at all, nothing can be answered.
  for (const char* bad : {"", "[]", "nonsense", R"({"kind":"invoke","command":"x"})",
                          R"({"kind":"invoke","command":"x","id":1})", R"({"kind":"invoke","command":"x","id":""})",
                          R"({"command":"x","id":"a"})", R"({"kind":"reply","command":"x","id":"a"})"}) {
    EXPECT_FALSE(parse_message(bad)) << bad;
  }
}

TEST(Bridge, AnswersAndEventsAreJsonMessages) {
  // Answers keep the command's own text, so records keep their field order.
  EXPECT_EQ(answer_message("t:4", Result<std::string>(R"({"b":1,"a":"x\"y"})")),
            R"({"kind":"reply","id":"t:4","ok":true,"result":{"b":1,"a":"x\"y"}})");
  EXPECT_EQ(answer_message("t:4", Result<std::string>("")), R"({"kind":"reply","id":"t:4","ok":true,"result":null})");
  EXPECT_EQ(answer_message("t:\"5", fail("Błąd \"x\"\n")),
            R"({"kind":"reply","id":"t:\"5","ok":false,"error":"Błąd \"x\"\n"})");
  EXPECT_EQ(event_message("image-result", R"({"path":"/a.png"})"),
            R"({"kind":"event","event":"image-result","payload":{"path":"/a.png"}})");
  // Whatever a path held, the message stays valid UTF-8 JSON.
  auto m = nlohmann::json::parse(answer_message("i", fail("bad \xff byte")));
  EXPECT_EQ(m["error"], "bad \xEF\xBF\xBD byte");
  auto e = nlohmann::json::parse(event_message("e", "\"\xc3\""));
  EXPECT_EQ(e["payload"], "\xEF\xBF\xBD");

  // The injected script provides what the page tests for.
  const auto page = page_script();
  for (const char* name : {"__QUARVEL__", "desktop: true", "postMessage"})
    EXPECT_NE(page.find(name), std::string_view::npos) << name;
  EXPECT_NE(page.find(std::string("messageHandlers.") + std::string(kMessageHandler)), std::string_view::npos);
}

// The wake callback fires only when the queue goes from empty to non-empty, so the answer pushed
// after "e1" adds no wake. Drain runs items in push order.
TEST(Bridge, QueueKeepsOrderAndDropsAnswersOfAnOldPage) {
  int wakes = 0;
  PageQueue q([&] { ++wakes; });
  const uint64_t first = q.generation();
  q.push_event("e1");
  q.push_answer(first, "a1");
  EXPECT_EQ(wakes, 1);  // only when it became non-empty
  std::vector<std::string> ran;
  q.drain([&](const std::string& s) { ran.push_back(s); });
  EXPECT_EQ(ran, (std::vector<std::string>{"e1", "a1"}));

  // "stale" is pushed while its page is still current, so it wakes the drained queue once. After
  // new_page it is never delivered, and e2 and a2 bring the count to no more than 2.
  q.push_answer(first, "stale");
  q.new_page();
  q.push_event("e2");
  q.push_answer(q.generation(), "a2");
  ran.clear();
  q.drain([&](const std::string& s) { ran.push_back(s); });
  EXPECT_EQ(ran, (std::vector<std::string>{"e2", "a2"}));
  EXPECT_EQ(wakes, 2);
}

// Four threads emit 200 events each, with payload t*1000+i. At drain, v/1000 gives the thread and
// v%1000 the index: 1203 is thread 1, event 203. Each payload must parse whole and rise per
// thread, and all 800 must arrive.
TEST(Bridge, EventsFromManyThreadsArriveWholeAndInOrderPerThread) {
  PageQueue q({});
  PageEvents events(q);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) (void)events.emit("e", std::to_string(t * 1000 + i));
    });
  for (auto& t : threads) t.join();
  std::vector<int> last(4, -1);
  size_t count = 0;
  q.drain([&](const std::string& s) {
    ++count;
    int v = nlohmann::json::parse(s)["payload"].get<int>();
    EXPECT_GT(v % 1000, last[v / 1000]);
    last[v / 1000] = v % 1000;
  });
  EXPECT_EQ(count, 800u);
}

// Discards every event and reports success, for tests that do not look at events.
struct NoEvents : context::Events {
  Status emit(std::string_view, std::string_view) override { return {}; }
};

TEST(Bridge, OnlyTheOwnPageInTheMainWindowReachesCommands) {
  context::App app(std::make_shared<context::AppContext>(context::make_context({})), std::make_shared<NoEvents>());
  std::vector<std::string> handled;
  CommandHandler handler = [&](context::App&, BridgeRequest r, Reply reply) {
    handled.push_back(r.command);
    reply(std::string("null"));
  };
  std::vector<std::pair<std::string, Result<std::string>>> answers;
  // Each Reply records its id with the answer, so answers holds them in the order they were given.
  auto reply_for = [&](const std::string& id) -> Reply {
    return [&, id](Result<std::string> a) { answers.emplace_back(id, std::move(a)); };
  };
  const std::string msg = R"({"kind":"invoke","command":"load_value","args":{"key":"k"},"id":"t:1"})";

  EXPECT_TRUE(handle_message(app, {"main", "quarvel://localhost/index.html"}, msg, handler, reply_for));
  EXPECT_TRUE(handle_message(app, {"main", "https://example.com/"}, msg, handler, reply_for));
  EXPECT_TRUE(handle_message(app, {"other", "quarvel://localhost/"}, msg, handler, reply_for));
  EXPECT_TRUE(handle_message(app, {"main", "quarvel://localhost/"},
                             R"({"kind":"invoke","command":"plugin:dialog|save","id":"t:2"})", handler, reply_for));
  EXPECT_TRUE(handle_message(app, {"main", "quarvel://localhost/"},
                             R"({"kind":"invoke","command":"plugin:dialog|open","id":"t:3","args":{}})", handler,
                             reply_for));
  EXPECT_TRUE(
      handle_message(app, {"main", "quarvel://localhost/"}, R"({"kind":"invoke","id":"t:4"})", handler, reply_for));
  EXPECT_FALSE(handle_message(app, {"main", "quarvel://localhost/"}, "{}", handler, reply_for));

  EXPECT_EQ(handled, (std::vector<std::string>{"load_value", "plugin:dialog|open"}));
  ASSERT_EQ(answers.size(), 6u);
  EXPECT_EQ(*answers[0].second, "null");
  EXPECT_EQ(answers[1].second.error(), "Command load_value not allowed by ACL");
  EXPECT_EQ(answers[2].second.error(), "Command load_value not allowed by ACL");
  EXPECT_EQ(answers[3].second.error(), "Command plugin:dialog|save not allowed by ACL");
  EXPECT_EQ(answers[4].first, "t:3");
  EXPECT_EQ(answers[5].first, "t:4");
  EXPECT_EQ(answers[5].second.error(), "Bridge message without a command");
}

// A page message nested ever deeper goes through the real bridge and command
// table on a thread with the main thread's 8 MiB stack: nothing on the way
// recurses on the nesting, and past the dispatcher's limit the answer is the
// argument error of the member that holds it.
TEST(Bridge, DeeplyNestedArgumentsAreAnsweredNotFollowed) {
  quarvel::testing::TempDir dir;
  context::App app(std::make_shared<context::AppContext>(context::make_context({})), std::make_shared<NoEvents>());
  app.manage(quarvel::testing::open_store(dir.file(kDatabaseFileName)));
  // This is the app's real command table, with save_value writing to the store opened in the
  // temporary directory and managed above.
  const CommandHandler commands = app_commands(app).handler;
  const std::string too_deep = "invalid args `value` for command `save_value`: recursion limit exceeded";
  struct Case {
    size_t levels;
    std::string answer;
  } cases[] = {{10, "null"}, {127, "null"}, {128, too_deep}, {1000, too_deep}, {500000, too_deep}};
  for (const auto& c : cases) {
    // The value is levels '[' followed by as many ']': with 2 levels it is [[]].
    const std::string message = R"({"kind":"invoke","id":"t:1","command":"save_value","args":{"key":"deep","value":)" +
                                std::string(c.levels, '[') + std::string(c.levels, ']') + "}}";
    struct Run {
      context::App& app;
      const CommandHandler& commands;
      const std::string& message;
      std::optional<Result<std::string>> answer;
      bool handled = false;
    } run{app, commands, message, std::nullopt};
    // The thread gets the main thread's stack size, so the test exercises the same limit as the
    // desktop app. The captureless lambda converts to the plain function pointer that
    // pthread_create needs, and Run is reached through its void* argument.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* p) -> void* {
                    auto& r = *static_cast<Run*>(p);
                    r.handled = handle_message(r.app, {"main", "quarvel://localhost/index.html"}, r.message, r.commands,
                                               [&r](const std::string&) -> Reply {
                                                 return [&r](Result<std::string> a) { r.answer = std::move(a); };
                                               });
                    return nullptr;
                  },
                  &run),
              0);
    pthread_attr_destroy(&attr);
    // Joining before the checks makes the writes to run.handled and run.answer visible here.
    pthread_join(thread, nullptr);
    EXPECT_TRUE(run.handled) << c.levels;
    ASSERT_TRUE(run.answer) << c.levels;  // save_value answers on the calling thread
    // Compares the success text, or else the error text, with the expected answer.
    EXPECT_EQ(*run.answer ? **run.answer : run.answer->error(), c.answer) << c.levels;
  }
  // What was saved is the nesting the limit allows.
  auto saved = app.state<Storage>().get("deep");
  ASSERT_TRUE(saved && *saved);
  // The loop counts arrays by following each first element until it reaches an empty array: [[]]
  // gives 2.
  size_t depth = 0;
  const nlohmann::json* v = &**saved;
  while (v->is_array()) {
    ++depth;
    if (v->empty()) break;
    v = &v->front();
  }
  EXPECT_EQ(depth, 127u);
}
}  // namespace
}  // namespace quarvel::shell
