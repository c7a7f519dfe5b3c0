/*
 * Tests the fixed-width byte readers: unchecked big- and little-endian loads of 16, 32 and 64
 * bits, the forms that take an order flag and must match them, and bounds-checked reads that come
 * back empty once the value would run past the span.
 */
#include "quarvel/base/bytes.hpp"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

using namespace quarvel::bytes;

namespace {

constexpr uint8_t kData[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};

TEST(Bytes, BothOrdersOfEveryWidth) {
  EXPECT_EQ(be16(kData), 0x1234);
  EXPECT_EQ(le16(kData), 0x3412);
  EXPECT_EQ(be32(kData), 0x12345678u);
  EXPECT_EQ(le32(kData), 0x78563412u);
  // The high bit set: no sign extension on the way through int.
  EXPECT_EQ(be32(kData + 4), 0x9ABCDEF0u);
  EXPECT_EQ(le16(kData + 6), 0xF0DE);
  EXPECT_EQ(u16(kData, true), be16(kData));
  EXPECT_EQ(u16(kData, false), le16(kData));
  EXPECT_EQ(u32(kData + 4, false), le32(kData + 4));
  EXPECT_EQ(u64(kData, true), 0x123456789ABCDEF0ull);
  EXPECT_EQ(u64(kData, false), 0xF0DEBC9A78563412ull);
}

TEST(Bytes, CheckedReadsStopAtTheEnd) {
  const std::span<const uint8_t> s(kData);
  constexpr uint64_t kHuge = std::numeric_limits<uint64_t>::max();
  // Over the 8-byte span, a 2-byte read fits at offsets up to 6 and a 4-byte read at offsets up to
  // 4, so offsets 5 and 6 allow only the shorter read.
  struct Case {
    uint64_t at;
    bool has16, has32;
  } cases[] = {
      {0, true, true},
      {4, true, true},
      {5, true, false},
      {6, true, false},
      {7, false, false},
      {8, false, false},
      {9, false, false},
      // Offsets read from a file: the end must not wrap around.
      {kHuge, false, false},
      {kHuge - 1, false, false},
      {kHuge - 3, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    EXPECT_EQ(read16(s, c.at, true).has_value(), c.has16);
    EXPECT_EQ(read32(s, c.at, false).has_value(), c.has32);
  }
  EXPECT_EQ(read16(s, 6, true), 0xDEF0);
  // Little-endian from offset 4 takes 9A BC DE F0 with the low byte first, giving F0DEBC9A.
  EXPECT_EQ(read32(s, 4, false), 0xF0DEBC9Au);
  EXPECT_FALSE(read16({}, 0, true).has_value());
  EXPECT_TRUE(fits(s, 8, 0));
}

}  // namespace
