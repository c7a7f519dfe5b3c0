#pragma once
// Whether automation is running in this application: read by the watch thread
// every cycle and before every batch, set from the preferences at start-up and by
// the automation commands, cleared first by the clearing of all application data.
#include <atomic>

namespace quarvel::watch {

struct WatchSession {
  std::atomic<bool> running{false};
};

}  // namespace quarvel::watch
