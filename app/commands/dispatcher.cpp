/*
 * Looks up commands by name in the command table and runs their bodies, either inline or on the
 * runtime. Every body goes through run_body, which turns a thrown exception into an error answer.
 * Both dispatch paths first answer an unknown name with the not-found text, then bound the
 * argument nesting, then call invoke_handler.
 */
#include "commands/dispatcher.hpp"

#include <algorithm>

#include "quarvel/base/json.hpp"
#include "quarvel/base/json_record.hpp"

namespace quarvel::commands {

namespace {

// A body that throws answers the failure's text instead of ending the thread.
Answer run_body(const Command& command, context::App& app, const Services& services, Runtime& runtime,
                const nlohmann::json& args) {
  try {
    // Call is built inside the try, so an exception while constructing it is answered as well. It
    // borrows args, which outlives it in both callers.
    Call call(app, services, runtime, args, command.name);
    return command.body(call);
  } catch (...) {
    // catch (...) also catches exceptions that do not derive from std::exception.
    return fail(exception_text(std::current_exception()));
  }
}

// Deep enough for any argument object the page sends.
constexpr size_t kArgumentLevels = 128;
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

}  // namespace

const Command* find_command(std::string_view name) {
  auto table = command_table();
  // Linear scan comparing the names byte for byte. If a name appeared twice, the first table entry
  // would win.
  auto it = std::find_if(table.begin(), table.end(), [&](const Command& c) { return c.name == name; });
  return it == table.end() ? nullptr : &*it;
}

Answer value_answer(Result<nlohmann::json> value) {
  if (!value) return fail(std::move(value.error()));
  return json::dump(*value);
}

Answer null_answer(Status status) {
  if (!status) return fail(std::move(status.error()));
  return std::string("null");
}

Dispatcher::Dispatcher(context::App& app, Services services) : app_(app), services_(std::move(services)) {}

bool Dispatcher::invoke_handler(std::string_view name, nlohmann::json args, Responder respond) {
  const Command* command = find_command(name);
  if (!command) return false;
  if (command->thread == Thread::main) {
    respond(run_body(*command, app_, services_, runtime_, args));
    return true;
  }
  // A body dropped at shutdown answers nothing.
  runtime_.spawn([this, command, args = std::move(args), respond = std::move(respond)] {
    respond(run_body(*command, app_, services_, runtime_, args));
  });
  return true;
}

void Dispatcher::dispatch(std::string_view name, std::string_view args_text, Responder respond) {
  if (!find_command(name)) {
    respond(fail(not_found_text(name)));
    return;
  }
  json::TextReader reader(args_text);
  // kArgumentLevels caps nesting while the text is parsed, so overly deep text fails inside the
  // reader.
  auto args = json::read_value(reader, kArgumentLevels);
  if (args) {
    // Text after the first value makes the whole parse fail with the reader's end error, even
    // though a value was read.
    if (auto end = reader.end(); !end) args = fail(std::move(end.error()));
  }
  if (!args) {
    respond(fail(std::move(args.error())));
    return;
  }
  invoke_handler(name, std::move(*args), std::move(respond));
}

void Dispatcher::dispatch_value(std::string_view name, nlohmann::json args, Responder respond) {
  if (!find_command(name)) {
    respond(fail(not_found_text(name)));
    return;
  }
  // The argument object takes one of the text reader's levels itself.
  if (auto key = too_deep_member(args, kArgumentLevels - 1)) {
    respond(fail(invalid_args_text(*key, name, kRecursionLimit)));
    return;
  }
  invoke_handler(name, std::move(args), std::move(respond));
}

}  // namespace quarvel::commands
