#pragma once
// The processors that the control groups over this process let it use, which a
// container or a service often holds below the processors it may run on.
#include <cstdint>
#include <optional>
#include <string>

namespace quarvel_core {

// The smallest CPU quota over this process, as processors rounded up (at least
// 1): each level of its own control group up to the top, the unified hierarchy's
// cpu.max and the older cpu controller's cfs quota and period alike. None when
// no level sets a quota. `root` stands for "/" (tests hand in a folder laid out
// like it: proc/self/cgroup and sys/fs/cgroup/...).
std::optional<uint64_t> cpu_quota_limit(const std::string& root = "/");

}  // namespace quarvel_core
