#pragma once
// The page's side of the native commands, free of the toolkit: the message a page
// posts, the scripts that answer it and deliver events, and the one queue both go
// through, so an event sent before a command's answer reaches the page first.
// The message forms are those of web/BRIDGE.md.
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/app_handle.hpp"
#include "quarvel/base/result.hpp"

namespace quarvel::shell {

// The name of the script message handler the page posts to.
inline constexpr std::string_view kMessageHandler = "quarvel";

struct BridgeRequest {
  std::string id;  // the page's own, returned unchanged
  std::string command;
  nlohmann::json args = nlohmann::json::object();
  std::vector<context::Grant> grants;  // of a plugin command, once authorised
};

// A message that names no usable id cannot be answered: the error carries
// nothing but the reason. One with an id but no command or bad arguments gives
// the request with `problem` set, so the page still hears back.
struct ParsedMessage {
  BridgeRequest request;
  std::optional<std::string> problem;
};
// {"kind":"invoke","id":"<token>:<n>","command":"...","args":{...}}
Result<ParsedMessage> parse_message(std::string_view json_text);

// The messages the page's receive() gets: the answer to one request (the
// command's JSON text on success, its error text otherwise) and one event with
// its JSON payload. Texts that are not valid UTF-8 have U+FFFD in place.
std::string answer_message(std::string_view id, const Result<std::string>& answer);
std::string event_message(std::string_view name, std::string_view payload);

// The script injected at the start of every page of the main window; it defines
// window.__QUARVEL__ before the page's own scripts run.
std::string_view page_script();

// Messages for the page, queued from any thread and delivered in order on the
// main thread. Answers belong to the page that asked: after a new page has started
// loading, answers to the old one are dropped (its ids would be reused).
class PageQueue {
 public:
  // `wake` is called, outside the lock, whenever the queue goes from empty to
  // non-empty; the shell posts a drain to its main loop from it.
  explicit PageQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

  // The current page's generation, to be kept with each request.
  uint64_t generation() const;
  // A new page has been committed.
  void new_page();

  void push_answer(uint64_t generation, std::string message);
  void push_event(std::string message);

  // Hands every queued message of the current page over in order.
  void drain(const std::function<void(const std::string&)>& run);

 private:
  struct Item {
    std::optional<uint64_t> generation;  // none: an event, for whichever page is shown
    std::string message;
  };
  void push(Item item);

  std::function<void()> wake_;
  mutable std::mutex mutex_;
  std::deque<Item> items_;
  uint64_t generation_ = 0;
};

// context::Events over a page queue.
class PageEvents : public context::Events {
 public:
  explicit PageEvents(PageQueue& queue) : queue_(queue) {}
  Status emit(std::string_view name, std::string_view payload) override;

 private:
  PageQueue& queue_;
};

// The answer callback a command gets; callable once, from any thread.
using Reply = std::function<void(Result<std::string>)>;
// Runs one authorised command. The shell's default answers every command it does
// not know "Command <name> not found".
using CommandHandler = std::function<void(context::App& app, BridgeRequest request, Reply reply)>;

struct CallerPage {
  std::string window;
  std::string url;
};

// Authorises the caller, then hands the request to `handler`; refusals and
// malformed messages are answered at once. Returns false for a message that
// cannot be answered at all.
bool handle_message(context::App& app, const CallerPage& caller, std::string_view message,
                    const CommandHandler& handler, const std::function<Reply(const std::string& id)>& reply_for);

}  // namespace quarvel::shell
