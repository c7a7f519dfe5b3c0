/*
 * Checks base64 encoding against the standard vectors for each padding length, checks that the
 * alphabet uses plus and slash, and checks that base64_append extends existing text.
 */
#include "quarvel/base/base64.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Base64, StandardVectorsWithPadding) {
  // RFC 4648 test vectors cover all three padding cases.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(quarvel::base64_encode(std::string_view(in)), out) << in;
}

TEST(Base64, UsesPlusAndSlashAndAppends) {
  // FB FF BF splits into the six-bit groups 62, 63, 62, 63, which map to the plus and slash
  // characters.
  const uint8_t bytes[] = {0xFB, 0xFF, 0xBF};
  EXPECT_EQ(quarvel::base64_encode(std::span<const uint8_t>(bytes)), "+/+/");
  std::string s = "data:image/png;base64,";
  quarvel::base64_append(s, std::span<const uint8_t>(bytes, 1));
  EXPECT_EQ(s, "data:image/png;base64,+w==");
}

}  // namespace
