/*
 * Backs the channel with a lock-guarded deque: send appends under the lock and drain moves every
 * id out in send order, leaving it empty.
 */
#include "watch/channel.hpp"

namespace quarvel::watch {

void EventChannel::send(std::string id) {
  (void)queue_.with([&](std::deque<std::string>& q) { q.push_back(std::move(id)); });
}

std::vector<std::string> EventChannel::drain() {
  auto r = queue_.with([](std::deque<std::string>& q) {
    std::vector<std::string> out(std::make_move_iterator(q.begin()), std::make_move_iterator(q.end()));
    q.clear();
    return out;
  });
  // A poisoned queue drains as empty.
  return r ? std::move(*r) : std::vector<std::string>{};
}

}  // namespace quarvel::watch
