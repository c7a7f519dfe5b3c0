#pragma once
// A mutex that becomes poisoned when an exception unwinds out of a section that
// holds it, so later users learn that the guarded state may be half-updated.
#include <atomic>
#include <exception>
#include <mutex>
#include <string>

#include "quarvel/base/result.hpp"

namespace quarvel {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

template <class T>
class PoisonMutex {
 public:
  class Guard {
   public:
    Guard(Guard&&) = delete;
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_.store(true);
    }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

   private:
    friend class PoisonMutex;
    explicit Guard(PoisonMutex* o) : owner_(o), lock_(o->mutex_), exceptions_(std::uncaught_exceptions()) {}
    PoisonMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  template <class... A>
  explicit PoisonMutex(A&&... args) : value_(std::forward<A>(args)...) {}

  // Runs f(T&) under the lock; fails with the poisoned-lock text once poisoned.
  template <class F>
  auto with(F&& f) -> Result<std::invoke_result_t<F, T&>> {
    Guard g(this);
    if (poisoned_.load()) return fail(kPoisonedLock);
    if constexpr (std::is_void_v<std::invoke_result_t<F, T&>>) {
      f(*g);
      return {};
    } else {
      return f(*g);
    }
  }

  bool poisoned() const { return poisoned_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace quarvel
