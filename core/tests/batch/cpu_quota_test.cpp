/*
 * Checks cpu_quota_limit, which turns cgroup CPU quotas found under a given root folder into a
 * whole-processor count, or nothing when no readable quota applies. Each case writes a fake
 * proc/self/cgroup and hierarchy files into a fresh scratch folder. The expected result is the
 * smallest quota over the process's group and its ancestors, in either hierarchy, as quota over
 * period rounded up and never below 1.
 */
#include "../../src/batch/cpu_quota.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "batch_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using quarvel_core::cpu_quota_limit;

// Each case lays out a root folder like the machine's: the process's own
// groups in proc/self/cgroup, the hierarchies' files under sys/fs/cgroup.
struct Case {
  const char* what;
  std::map<std::string, std::string> files;  // path under the root -> content
  // Expected processor count, or nullopt when no level sets a readable quota.
  std::optional<uint64_t> want;
};

TEST(CpuQuota, SmallestQuotaOverTheProcessGroups) {
  // A unified-hierarchy line: hierarchy 0, an empty controller list, then the group path, whose
  // files sit under sys/fs/cgroup/user.slice/app.scope and its parents.
  const std::string kUnified = "0::/user.slice/app.scope\n";
  // Worked values: 150000/100000 = 1.5 rounds up to 2, and 50000/100000 still gives 1. In the
  // older hierarchy -1 means no quota, 250000/100000 gives 3, and 50000/25000 on a parent gives 2.
  // Text and zero values are ignored, as are controllers other than cpu.
  const Case cases[] = {
      {"no quota anywhere",
       {{"proc/self/cgroup", kUnified},
        {"sys/fs/cgroup/cpu.max", "max 100000\n"},
        {"sys/fs/cgroup/user.slice/cpu.max", "max 100000\n"},
        {"sys/fs/cgroup/user.slice/app.scope/cpu.max", "max 100000\n"}},
       std::nullopt},
      {"a parent's quota, the top unlimited",
       {{"proc/self/cgroup", kUnified},
        {"sys/fs/cgroup/cpu.max", "max 100000\n"},
        {"sys/fs/cgroup/user.slice/cpu.max", "200000 100000\n"},
        {"sys/fs/cgroup/user.slice/app.scope/cpu.max", "max 100000\n"}},
       2},
      {"the own group's quota is the smallest and rounds up",
       {{"proc/self/cgroup", kUnified},
        {"sys/fs/cgroup/cpu.max", "800000 100000\n"},
        {"sys/fs/cgroup/user.slice/cpu.max", "400000 100000\n"},
        {"sys/fs/cgroup/user.slice/app.scope/cpu.max", "150000 100000\n"}},
       2},
      {"a quota under one processor still leaves one",
       {{"proc/self/cgroup", kUnified}, {"sys/fs/cgroup/user.slice/app.scope/cpu.max", "50000 100000"}},
       1},
      {"the top alone (a container's own view)",
       {{"proc/self/cgroup", "0::/\n"}, {"sys/fs/cgroup/cpu.max", "300000 100000\n"}},
       3},
      {"a group outside the mount's view leaves the levels that are there",
       {{"proc/self/cgroup", "0::/machine.slice/other\n"}, {"sys/fs/cgroup/cpu.max", "300000 100000\n"}},
       3},
      {"without the process's groups the top is read",
       {{"sys/fs/cgroup/cpu.max", "400000 100000\n"}},
       4},
      {"unreadable values set nothing",
       {{"proc/self/cgroup", kUnified},
        {"sys/fs/cgroup/cpu.max", "abc 100000\n"},
        {"sys/fs/cgroup/user.slice/cpu.max", "0 100000\n"},
        {"sys/fs/cgroup/user.slice/app.scope/cpu.max", "100000 0\n"}},
       std::nullopt},
      {"the cpu controller of the older hierarchy, named with cpuacct",
       {{"proc/self/cgroup", "4:cpu,cpuacct:/docker/abc\n2:memory:/docker/abc\n0::/\n"},
        {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
        {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"},
        {"sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "250000\n"},
        {"sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_period_us", "100000\n"},
        // The memory controller's files say nothing about processors.
        {"sys/fs/cgroup/memory/docker/abc/cpu.cfs_quota_us", "100000\n"},
        {"sys/fs/cgroup/memory/docker/abc/cpu.cfs_period_us", "100000\n"}},
       3},
      {"the cpu controller mounted on its own, a parent's quota",
       {{"proc/self/cgroup", "3:cpu:/batch/job\n"},
        {"sys/fs/cgroup/cpu/batch/cpu.cfs_quota_us", "50000\n"},
        {"sys/fs/cgroup/cpu/batch/cpu.cfs_period_us", "25000\n"},
        {"sys/fs/cgroup/cpu/batch/job/cpu.cfs_quota_us", "-1\n"},
        {"sys/fs/cgroup/cpu/batch/job/cpu.cfs_period_us", "100000\n"}},
       2},
      {"both hierarchies: the smaller wins",
       {{"proc/self/cgroup", "1:cpu:/a\n0::/b\n"},
        {"sys/fs/cgroup/cpu/a/cpu.cfs_quota_us", "500000\n"},
        {"sys/fs/cgroup/cpu/a/cpu.cfs_period_us", "100000\n"},
        {"sys/fs/cgroup/b/cpu.max", "200000 100000\n"}},
       2},
      {"nothing mounted", {{"proc/self/cgroup", kUnified}}, std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh root per case keeps one case's files out of the next.
    batch_test::ScratchDir root;
    for (const auto& [path, content] : c.files) {
      // Parent folders are created first because std::ofstream does not create them.
      fs::create_directories((fs::path(root.path()) / path).parent_path());
      batch_test::write_file(root / path, content);
    }
    // Passing the scratch root instead of the real / lets the same reading run on the fake tree.
    EXPECT_EQ(cpu_quota_limit(root.path()), c.want) << c.what;
  }
}

}  // namespace
