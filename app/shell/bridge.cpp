/*
 * Parses the page's invoke messages, builds the reply and event messages sent back, and queues
 * them for the main thread. handle_message runs parse_message and answers identified but malformed
 * requests through the Reply from reply_for. It then authorises the command against the permission
 * tables and hands it, with its grants, to the handler. PageQueue guards its items and page
 * generation with one mutex. Answers carry the generation taken when their request arrived, and
 * drain drops those from an earlier page while passing events through in queue order.
 */
#include "shell/bridge.hpp"

#include <fmt/format.h>

#include "context/permissions.hpp"
#include "quarvel/base/utf8.hpp"

namespace quarvel::shell {

namespace {
// With default settings, dump throws on invalid UTF-8, so the text is repaired before it is
// encoded as a JSON string.
std::string json_text(std::string_view text) { return nlohmann::json(utf8_lossy(text)).dump(); }
}  // namespace

Result<ParsedMessage> parse_message(std::string_view json_text) {
  // With exceptions disabled, a syntax error yields a discarded value instead of throwing.
  nlohmann::json m = nlohmann::json::parse(json_text, nullptr, false);
  if (m.is_discarded() || !m.is_object()) return fail("Bridge message is not a JSON object");
  auto kind = m.find("kind");
  // A kind that is not a string compares unequal to "invoke" and is rejected.
  if (kind == m.end() || *kind != "invoke") return fail("Bridge message is not a request");
  auto id = m.find("id");
  // Without a non-empty string id there is nothing to address a reply to, so this is a hard
  // failure.
  if (id == m.end() || !id->is_string() || id->get_ref<const std::string&>().empty())
    return fail("Bridge message without a usable id");
  ParsedMessage out;
  out.request.id = id->get<std::string>();
  auto command = m.find("command");
  // From here on the id is known, so problems are returned in `problem` and still get an answer.
  if (command == m.end() || !command->is_string()) {
    out.problem = "Bridge message without a command";
    return out;
  }
  out.request.command = command->get<std::string>();
  auto args = m.find("args");
  // A missing or null args keeps the default empty object.
  if (args == m.end() || args->is_null()) return out;
  if (!args->is_object()) {
    out.problem = fmt::format("Arguments of command {} are not an object", out.request.command);
    return out;
  }
  out.request.args = std::move(*args);
  return out;
}

std::string answer_message(std::string_view id, const Result<std::string>& answer) {
  std::string m = R"({"kind":"reply","id":)" + json_text(id);
  if (answer) {
    m += R"(,"ok":true,"result":)";
    // The result is spliced in as raw JSON, not quoted: "42" gives
    // {"kind":"reply","id":"a:1","ok":true,"result":42}, and an empty result gives null.
    m += answer->empty() ? "null" : utf8_lossy(*answer);
  } else {
    m += R"(,"ok":false,"error":)" + json_text(answer.error());
  }
  m += '}';
  return m;
}

std::string event_message(std::string_view name, std::string_view payload) {
  std::string m = R"({"kind":"event","event":)" + json_text(name) + R"(,"payload":)";
  m += payload.empty() ? "null" : utf8_lossy(payload);
  m += '}';
  return m;
}

uint64_t PageQueue::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

void PageQueue::new_page() {
  std::lock_guard lock(mutex_);
  ++generation_;
}

void PageQueue::push(Item item) {
  bool was_empty;
  {
    std::lock_guard lock(mutex_);
    // Waking only on the empty-to-non-empty transition is enough, because the drain posted by the
    // earlier wake also takes this item.
    was_empty = items_.empty();
    items_.push_back(std::move(item));
  }
  if (was_empty && wake_) wake_();
}

void PageQueue::push_answer(uint64_t generation, std::string message) { push({generation, std::move(message)}); }
void PageQueue::push_event(std::string message) { push({std::nullopt, std::move(message)}); }

void PageQueue::drain(const std::function<void(const std::string&)>& run) {
  std::deque<Item> items;
  uint64_t current;
  {
    std::lock_guard lock(mutex_);
    // Swapping under the lock lets run() execute unlocked; anything pushed meanwhile waits for the
    // next drain.
    items.swap(items_);
    current = generation_;
  }
  for (const auto& item : items)
    if (!item.generation || *item.generation == current) run(item.message);
}

Status PageEvents::emit(std::string_view name, std::string_view payload) {
  queue_.push_event(event_message(name, payload));
  return {};
}

bool handle_message(context::App& app, const CallerPage& caller, std::string_view message,
                    const CommandHandler& handler, const std::function<Reply(const std::string& id)>& reply_for) {
  auto parsed = parse_message(message);
  // false means nothing could be answered, not even with an error.
  if (!parsed) return false;
  Reply reply = reply_for(parsed->request.id);
  if (parsed->problem) {
    reply(fail(*parsed->problem));
    return true;
  }
  // The app's own permission tables take precedence; the global tables are used only when it has
  // none.
  const auto* tables = app.context().permissions;
  if (!tables) tables = &context::permissions();
  auto grants = context::authorize(*tables, parsed->request.command, {caller.window, caller.window, caller.url});
  if (!grants) {
    reply(fail(grants.error()));
    return true;
  }
  parsed->request.grants = std::move(*grants);
  // The handler now owns the reply, and handle_message returns without waiting for the answer.
  handler(app, std::move(parsed->request), std::move(reply));
  return true;
}

}  // namespace quarvel::shell
