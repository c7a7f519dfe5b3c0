/*
 * Gives a failed task its text, and runs tasks on pools whose threads start on demand. post queues
 * a task and either wakes a waiting thread or, below the bound, starts a new one. Each thread
 * loops in work, taking tasks in order, until the destructor sets stopping_, drops the queue and
 * joins them.
 */
#include "commands/runtime.hpp"

#include <fmt/format.h>

namespace quarvel::commands {

std::string task_failed_text(std::string_view what) { return fmt::format("task failed: {}", what); }

std::string exception_text(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return task_failed_text(x.what());
  } catch (...) {
    return task_failed_text("unknown error");
  }
}

// A bound of 0 becomes 1, so a pool can always run at least one task.
Pool::Pool(size_t max_threads) : max_threads_(max_threads == 0 ? 1 : max_threads) {}

Pool::~Pool() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
    threads.swap(threads_);
  }
  ready_.notify_all();
  for (auto& t : threads) t.join();
}

bool Pool::post(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  if (stopping_) return false;
  queue_.push_back(std::move(task));
  // With two idle threads and the one task just queued, a thread is woken. With none idle and 3 of
  // 4 threads running, a fourth starts.
  if (idle_ >= queue_.size() || threads_.size() >= max_threads_) {
    lock.unlock();
    ready_.notify_one();
    return true;
  }
  try {
    threads_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    // No new thread: the task waits for a running one, if any.
    if (threads_.empty()) {
      queue_.pop_back();
      return false;
    }
  }
  return true;
}

void Pool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_) return;
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      // A body reports its own failures; nothing may end the pool's thread.
    }
    lock.lock();
  }
}

}  // namespace quarvel::commands
