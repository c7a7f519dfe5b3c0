#pragma once
// The application handle that command bodies, the job and watch threads and the
// start-up tasks hold: the managed states, the compiled-in context, event
// emission to the page and the restart. The desktop shell fills it; tests build
// one with fakes.
#include <fmt/format.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>

#include "context/app_context.hpp"
#include "quarvel/base/result.hpp"

namespace quarvel::context {

// Sends a named event with a JSON text payload to the page's listeners of that
// name. Callers ignore the error.
class Events {
 public:
  virtual ~Events() = default;
  virtual Status emit(std::string_view name, std::string_view payload) = 0;
};

class App {
 public:
  App(std::shared_ptr<const AppContext> context, std::shared_ptr<Events> events, std::function<void()> restart = {})
      : context_(std::move(context)), events_(std::move(events)), restart_(std::move(restart)) {}

  // Registers one managed state per type; a second registration of the same
  // type keeps the first, as the shell's state manager does.
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    std::lock_guard lock(mutex_);
    return states_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(state))).second;
  }

  // The managed state of a type. Asking before it is registered is a
  // programming error that ends the calling thread's work.
  template <class T>
  T& state() const {
    if (T* p = try_state<T>()) return *p;
    throw std::logic_error(fmt::format("state() called before manage() for {}", typeid(T).name()));
  }

  template <class T>
  T* try_state() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  const AppContext& context() const { return *context_; }
  Events& events() const { return *events_; }
  Status emit(std::string_view name, std::string_view payload) const { return events_->emit(name, payload); }

  // Ends the running application and starts its executable again with the
  // same arguments; does not return when the shell provides it.
  void restart() const {
    if (restart_) restart_();
  }

 private:
  std::shared_ptr<const AppContext> context_;
  std::shared_ptr<Events> events_;
  std::function<void()> restart_;
  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace quarvel::context
