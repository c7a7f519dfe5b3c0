#pragma once
// The run time of the asynchronous command bodies: a pool of threads for the
// bodies and a second pool for the blocking work they wait on (scans, analyses,
// queries, job threads), so a long job never holds up a body's thread. Both
// grow on demand up to a bound and keep a few idle threads.
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "quarvel/base/result.hpp"

namespace quarvel::commands {

inline constexpr const char* kTaskCancelled = "task was cancelled";

// "task failed: " and what the failure says.
std::string task_failed_text(std::string_view what);
// The text of an exception caught from a task.
std::string exception_text(const std::exception_ptr& e);

class Pool {
 public:
  // At most `max_threads` run at once; further tasks wait in order.
  explicit Pool(size_t max_threads);
  // Drops the tasks that have not started and waits for the running ones.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // False once the pool is shutting down (the task is dropped).
  bool post(std::function<void()> task);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  size_t max_threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

class Runtime {
 public:
  Runtime(size_t body_threads = 32, size_t blocking_threads = 64)
      : blocking_(blocking_threads), bodies_(body_threads) {}

  // Runs an asynchronous body on the run time.
  bool spawn(std::function<void()> body) { return bodies_.post(std::move(body)); }

  // Runs f on the blocking pool and waits for its Result. A task that throws or
  // is dropped before it runs answers the run time's description of that.
  template <class F>
  auto blocking(F f) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
    std::future<R> done = task->get_future();
    if (!blocking_.post([task] { (*task)(); })) return fail(kTaskCancelled);
    try {
      return done.get();
    } catch (const std::future_error&) {
      return fail(kTaskCancelled);
    } catch (...) {
      return fail(exception_text(std::current_exception()));
    }
  }

 private:
  // Declared first so the bodies, which may wait on blocking tasks, stop first.
  Pool blocking_;
  Pool bodies_;
};

}  // namespace quarvel::commands
