#pragma once
// The one dispatcher of the front end's commands: a name and a JSON argument
// object in, exactly one answer out (JSON text, or an error text). Commands of
// the main thread run and answer before the call returns; the others run on the
// run time and answer from there when they end.
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/args.hpp"
#include "commands/runtime.hpp"
#include "context/app_handle.hpp"
#include "context/folders.hpp"
#include "quarvel/base/result.hpp"
#include "quarvel/core/pipeline.hpp"
#include "storage/storage.hpp"

namespace quarvel::commands {

// A command's answer: the JSON text of its value, or its error text.
using Answer = Result<std::string>;
using Responder = std::function<void(Answer)>;

// What the bodies use beyond the application handle, so tests can replace the
// engine's scan, the processing job, the logger and the data folder's environment.
struct Services {
  Scanner scan;
  // Applies the logging level a preferences record selects, at once.
  std::function<void(const nlohmann::json& preferences)> apply_log_level;
  // The analysis cache summary ({bytes, items}) of the diagnostics report.
  std::function<Result<nlohmann::json>(const context::App&)> cache_info;
  // Runs one processing job to its end (re-running a history job).
  std::function<Status(context::App&, std::vector<std::string>, quarvel_core::Pipeline)> process_images;
  context::GetEnv env = context::process_env;
};

// The collaborators the application itself uses.
Services default_services();

// One command message while its entry runs.
class Call {
 public:
  Call(context::App& app, const Services& services, Runtime& runtime, const nlohmann::json& args,
       std::string_view command)
      : app(app), services(services), args(args, command), runtime_(runtime) {}

  context::App& app;
  const Services& services;
  Args args;

  // A managed state; its absence is answered naming `field` and the command.
  template <class T>
  Result<T*> state(std::string_view field) const {
    if (T* s = app.try_state<T>()) return s;
    return fail(missing_state_text(field, args.command()));
  }

  // Runs f (returning a Result) on the run time's blocking pool and waits for it.
  template <class F>
  auto blocking(F f) {
    return runtime_.blocking(std::move(f));
  }

 private:
  Runtime& runtime_;
};

enum class Thread { main, runtime };
using Body = Answer (*)(Call&);

struct Command {
  std::string_view name;
  Thread thread;
  Body body;
};

// All commands of the front end (table.cpp).
std::span<const Command> command_table();
// Exact byte match of the whole name; null when there is none.
const Command* find_command(std::string_view name);

// Answers of values: free values as sorted compact JSON, nothing as null.
Answer value_answer(Result<nlohmann::json> value);
Answer null_answer(Status status);

class Dispatcher {
 public:
  explicit Dispatcher(context::App& app, Services services = default_services());
  // Waits for the asynchronous bodies that are running; those not yet started
  // are dropped without an answer.
  ~Dispatcher() = default;

  // False, without answering, when no command has that name. Otherwise the
  // command answers through `respond` exactly once: before this returns for a
  // command of the main thread, later from the run time for the others.
  bool invoke_handler(std::string_view name, nlohmann::json args, Responder respond);

  // The shell's side: arguments as JSON text, the unknown name answered with
  // "Command {} not found".
  void dispatch(std::string_view name, std::string_view args_text, Responder respond);
  // The same for an argument object already read (the page's message): a
  // member nested deeper than the text reader allows is answered as an
  // argument error of that member, "recursion limit exceeded".
  void dispatch_value(std::string_view name, nlohmann::json args, Responder respond);

  // Runs a task of the application's own (the start-up update check) on the
  // same run time as the asynchronous bodies; false once it is shutting down.
  bool spawn(std::function<void()> task) { return runtime_.spawn(std::move(task)); }

 private:
  context::App& app_;
  Services services_;
  Runtime runtime_;  // last: stopped before the services it runs bodies with
};

}  // namespace quarvel::commands
