#include "preferences/runtime.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace quarvel::preferences {
namespace {

using nlohmann::json;
using quarvel_core::RuntimeOptions;

// The options every empty record gives, with a 4000 MB job budget (8000 MB machine).
RuntimeOptions from_empty() {
  RuntimeOptions o;
  o.cpuLimit = 75;
  o.retries = 1;
  o.preserveColorProfile = true;
  o.copyTimestamps = true;
  o.preserveFolders = true;
  o.metadata = "basic";
  o.memoryMb = 4000;
  return o;
}

TEST(RuntimeFromPreferences, Table) {
  struct Case {
    std::string record;
    RuntimeOptions want;
  };
  auto with = [](auto change) {
    RuntimeOptions o = from_empty();
    change(o);
    return o;
  };
  const Case cases[] = {
      {R"({})", from_empty()},
      {R"([])", from_empty()},
      {R"(null)", from_empty()},
      {R"("cpu")", from_empty()},
      {R"({"processingMode":"cpu","priority":"high","collision":"skip","metadata":"all"})", with([](auto& o) {
         o.processingMode = "cpu";
         o.priority = "high";
         o.collision = "skip";
         o.metadata = "all";
       })},
      // Texts are copied as they are; the engine refuses unknown ones later.
      {R"({"processingMode":"","metadata":"Basic"})", with([](auto& o) {
         o.processingMode = "";
         o.metadata = "Basic";
       })},
      {R"({"processingMode":true,"priority":1})", from_empty()},
      {R"({"cpuThreads":12,"cpuLimit":40,"retries":3})", with([](auto& o) {
         o.cpuThreads = 12;
         o.cpuLimit = 40;
         o.retries = 3;
       })},
      {R"({"cpuLimit":0,"retries":0})", with([](auto& o) {
         o.cpuLimit = 0;
         o.retries = 0;
       })},
      {R"({"cpuLimit":255})", with([](auto& o) { o.cpuLimit = 255; })},
      {R"({"cpuLimit":50.0,"retries":-1,"cpuThreads":"8"})", from_empty()},
      // Beyond the 8-bit fields: the options' own defaults, none of the record.
      {R"({"cpuLimit":300,"processingMode":"cpu"})", RuntimeOptions{}},
      {R"({"retries":256})", RuntimeOptions{}},
      // Memory: 1 and up are taken, 0 or a non-limit use the rule.
      {R"({"memoryMb":1})", with([](auto& o) { o.memoryMb = 1; })},
      {R"({"memoryMb":99999})", with([](auto& o) { o.memoryMb = 99999; })},
      {R"({"memoryMb":0})", from_empty()},
      {R"({"memoryMb":4096.0})", from_empty()},
      {R"({"memoryMb":-0})", from_empty()},
      // Switches follow their table defaults.
      {R"({"stopOnError":true,"preserveOrientation":false,"preserveColorProfile":false,
           "copyTimestamps":false,"createDirectories":false,"preserveFolders":false})",
       with([](auto& o) {
         o.stopOnError = true;
         o.preserveOrientation = false;
         o.preserveColorProfile = false;
         o.copyTimestamps = false;
         o.createDirectories = false;
         o.preserveFolders = false;
       })},
      {R"({"stopOnError":"true","preserveFolders":0})", from_empty()},
      // Keys the options have but the preferences do not feed stay at their defaults.
      {R"({"watchId":"w1","notificationPolicy":"off","counterOffset":4})", from_empty()},
  };
  for (const auto& c : cases) {
    int asked = 0;
    auto memory = [&]() -> std::optional<uint64_t> {
      ++asked;
      return 8000;
    };
    RuntimeOptions got = runtime(json::parse(c.record), memory);
    EXPECT_EQ(got.to_text(), c.want.to_text()) << c.record;
    EXPECT_LE(asked, 1) << c.record;
  }
}

TEST(RuntimeFromPreferences, MemoryRule) {
  const std::pair<std::optional<uint64_t>, uint64_t> cases[] = {
      {16384, 8192}, {8000, 4000}, {1026, 513}, {1025, 512}, {700, 512}, {0, 512}, {20000, 8192}, {std::nullopt, 2048},
  };
  for (auto [system, want] : cases) {
    EXPECT_EQ(job_memory_mb(system), want) << system.value_or(999999);
    EXPECT_EQ(runtime(json::object(), [&] { return system; }).memoryMb, want);
  }
  // Without an injected source the machine's own memory is asked.
  EXPECT_EQ(runtime(json::object()).memoryMb, job_memory_mb(system_memory_mb()));
}

TEST(SystemMemory, Parser) {
  const std::pair<std::string, std::optional<uint64_t>> cases[] = {
      {"MemTotal:        2048000 kB\nMemFree: 1 kB\n", 2000},
      {"MemFree: 5 kB\nMemTotal: 16777216 kB\n", 16384},
      {"MemTotal: 2047 kB\n", 1},
      {"MemTotal: 1023 kB\n", 0},
      {"MemTotal:\t+42000\tkB", 41},
      {"MemTotal: 2048000 kB\r\nMemFree: 1 kB\r\n", 2000},
      {"MemTotal: 2048000\r", 2000},
      {"MemTotal: 18446744073709551615 kB\n", 18014398509481983},
      // Only the first MemTotal line counts, even when it fails.
      {"MemTotal:\nMemTotal: 2048000 kB\n", std::nullopt},
      {"MemTotal: -5 kB\nMemTotal: 2048000 kB\n", std::nullopt},
      {"MemTotal: 2048000 kB\nMemTotal: 4096000 kB\n", 2000},
      {"MemTotal: ++5 kB\n", std::nullopt},
      {"MemTotal: + kB\n", std::nullopt},
      {"MemTotal: 5x kB\n", std::nullopt},
      {"MemTotal: 0x10 kB\n", std::nullopt},
      {"MemTotal: 18446744073709551616 kB\n", std::nullopt},
      {"MemTotal:2048000 kB\n", std::nullopt},
      {" MemTotal: 2048000 kB\n", std::nullopt},
      {"memtotal: 2048000 kB\n", std::nullopt},
      {"", std::nullopt},
      {"MemFree: 5 kB\n", std::nullopt},
      // The whole text must be UTF-8, not just the line that counts.
      {"MemTotal: 2048000 kB\nX: \xff\n", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_meminfo_mb(text), want) << text;

  // The machine's own file goes through the same parser.
  std::ifstream in("/proc/meminfo");
  std::ostringstream content;
  content << in.rdbuf();
  EXPECT_EQ(system_memory_mb(), parse_meminfo_mb(content.view()));
  EXPECT_TRUE(system_memory_mb().has_value());
}

}  // namespace
}  // namespace quarvel::preferences
