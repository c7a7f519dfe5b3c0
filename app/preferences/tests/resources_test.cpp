/*
 * Checks the resources report: a golden dump pins key order and every fixed field for given
 * figures, and a live call must count only the processors the thread's affinity mask allows.
 */
#include "preferences/resources.hpp"

#include <sched.h>

#include <gtest/gtest.h>

#include "quarvel/base/json.hpp"

namespace quarvel::preferences {
namespace {

TEST(ProcessingResources, Golden) {
  EXPECT_EQ(json::dump(processing_resources(8, 16384)),
            R"({"arch":"x86_64","cpuLimitScope":"cooperative duty cycle","cpuThreads":8,)"
            R"("distribution":"direct","encoders":["jpeg","png","webp","tiff"],"engine":"CPU",)"
            R"("formats":["jpeg","png","webp","tiff"],"gpu":false,)"
            R"("memoryLimitScope":"decoder allocation per concurrent image; intermediate buffers are estimated",)"
            R"("memoryMb":16384,"os":"linux"})");
  // Unknown memory becomes JSON null; patching both variable fields back shows nothing else
  // depends on them.
  nlohmann::json unknown = processing_resources(2, std::nullopt);
  EXPECT_TRUE(unknown["memoryMb"].is_null());
  EXPECT_EQ(unknown["cpuThreads"], 2u);
  unknown["memoryMb"] = 16384u;
  unknown["cpuThreads"] = 8u;
  EXPECT_EQ(unknown, processing_resources(8, 16384));
}

TEST(ProcessingResources, CountsTheProcessorsThisThreadMayUse) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  int first = 0;
  while (!CPU_ISSET(first, &saved)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  nlohmann::json got = processing_resources();
  // The full mask is restored straight after the call, before any expectation, so later tests keep
  // every processor.
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(got["cpuThreads"], 1u);
  // Only the type is checked, since the memory size differs between machines.
  EXPECT_TRUE(got["memoryMb"].is_number_unsigned());
}

}  // namespace
}  // namespace quarvel::preferences
