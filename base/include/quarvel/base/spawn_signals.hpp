#pragma once
#include <spawn.h>

namespace quarvel {

// Makes a child spawned with `attr` start with ordinary signal handling (SIGPIPE
// at its default) and an empty signal mask, whatever this process ignores or
// blocks; `more_flags` (such as POSIX_SPAWN_SETSID) are set beside.
void plain_child_signals(posix_spawnattr_t& attr, short more_flags = 0);

}  // namespace quarvel
