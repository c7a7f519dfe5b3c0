#pragma once
// What the watchers' threads hand to the watch thread: the ids of folders in
// which something changed, through an unbounded queue that never blocks a sender
// beyond its brief lock.
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "quarvel/base/poison_mutex.hpp"

namespace quarvel::watch {

class EventChannel {
 public:
  // A failed send (a poisoned queue) is dropped.
  void send(std::string id);
  // Everything sent so far, oldest first, without waiting for more.
  std::vector<std::string> drain();

 private:
  PoisonMutex<std::deque<std::string>> queue_;
};

// The handler each folder's watcher calls on every delivery: it posts the
// folder's id and does nothing else.
struct FolderEventHandler {
  std::shared_ptr<EventChannel> sender;
  std::string id;
  void operator()() const { sender->send(id); }
};

}  // namespace quarvel::watch
