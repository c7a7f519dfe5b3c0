/*
 * Prepares spawn attributes so the child starts with SIGPIPE at its default action and no signals
 * blocked, with any extra flags the caller gives ORed into the same flag word.
 */
#include "quarvel/base/spawn_signals.hpp"

#include <signal.h>

namespace quarvel {

void plain_child_signals(posix_spawnattr_t& attr, short more_flags) {
  sigset_t defaults, mask;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&mask);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &mask);
  posix_spawnattr_setflags(&attr, short(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | more_flags));
}

}  // namespace quarvel
