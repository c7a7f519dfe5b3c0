#include <gtest/gtest.h>

#include "context/vendor.hpp"
#include "updates/minisign.hpp"
#include "updates/tests/support.hpp"

using namespace quarvel;
using namespace quarvel::updates;
using namespace quarvel::updates::testing;

namespace {

const std::string kPackage =
    "\x7f"
    "ELF new program bytes";

std::string unbase64(const std::string& text) {
  std::vector<uint8_t> raw(text.size());
  size_t len = 0;
  if (sodium_base642bin(raw.data(), raw.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    throw std::runtime_error("bad base64");
  return std::string(reinterpret_cast<char*>(raw.data()), len);
}

Result<Package> check(const Signer& key, const std::string& sig, const std::string& package = kPackage,
                      std::string_view version = "0.1.3") {
  return Verifier::verify(key.pubkey(), sig, bytes_of(package), version);
}

TEST(Minisign, AcceptsBothSignatureKindsAndKeepsTheBytes) {
  Signer key;
  for (bool prehashed : {true, false}) {
    auto p = check(key, key.sign(kPackage, "timestamp:1\tfile:q\tversion:0.1.3", prehashed));
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->bytes(), bytes_of(kPackage));
  }
  // Blank-separated fields and CRLF line ends are read too.
  std::string crlf = unbase64(key.sign(kPackage, "version:0.1.3 file:q"));
  for (size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) crlf.insert(at, "\r");
  EXPECT_TRUE(check(key, base64_encode(crlf)));
}

TEST(Minisign, RefusesWhatDoesNotVerify) {
  Signer key, other;
  const std::string good = key.sign_version(kPackage, "0.1.3");

  std::string tampered = kPackage;
  tampered[3] ^= 1;
  EXPECT_EQ(check(key, good, tampered).error(), kSignatureMismatch);
  EXPECT_EQ(check(key, good, kPackage + "x").error(), kSignatureMismatch);

  // Another key with another id; another key made to carry the same id.
  EXPECT_EQ(Verifier::verify(other.pubkey(), good, bytes_of(kPackage), "0.1.3").error(), kWrongKey);

  // A trusted comment changed after signing fails the global signature.
  std::string forged = unbase64(good);
  forged.replace(forged.find("version:0.1.3"), 13, "version:0.1.4");
  EXPECT_EQ(Verifier::verify(key.pubkey(), base64_encode(forged), bytes_of(kPackage), "0.1.4").error(),
            kCommentMismatch);

  // Undecodable inputs.
  EXPECT_EQ(check(key, "not base64!").error(), kBadSignature);
  EXPECT_EQ(check(key, base64_encode("one line only\n")).error(), kBadSignature);
  EXPECT_EQ(Verifier::verify("####", good, bytes_of(kPackage), "0.1.3").error(), kBadPublicKey);
  EXPECT_EQ(Verifier::verify(base64_encode("c\nRWQ=\n"), good, bytes_of(kPackage), "0.1.3").error(), kBadPublicKey);
}

TEST(Minisign, ChecksTheKeyIdAgainstTheKey) {
  Signer key, impostor;
  impostor.set_key_id({1, 2, 3, 4, 5, 6, 7, 8});
  key.set_key_id({1, 2, 3, 4, 5, 6, 7, 8});
  // Same id, different key: the signature itself fails.
  EXPECT_EQ(check(key, impostor.sign_version(kPackage, "0.1.3")).error(), kSignatureMismatch);
  impostor.set_key_id({8, 7, 6, 5, 4, 3, 2, 1});
  EXPECT_EQ(check(key, impostor.sign_version(kPackage, "0.1.3")).error(), kWrongKey);
}

TEST(Minisign, TheSignedVersionMustBeTheAnnouncedOne) {
  Signer key;
  EXPECT_EQ(check(key, key.sign_version(kPackage, "0.1.2")).error(),
            "The update was signed for version 0.1.2 but the update endpoint announced version 0.1.3. The "
            "endpoint response may have been tampered with to force installing a different release.");
  // minisign's default comment names no version: an old signed package could
  // otherwise be replayed under a new version number.
  EXPECT_EQ(check(key, key.sign(kPackage, "timestamp:1700000000\tfile:quarvel")).error(), kNoSignedVersion);
  EXPECT_EQ(check(key, key.sign(kPackage, "version:")).error(), kNoSignedVersion);
}

TEST(Minisign, TheCompiledInKeyIsAMinisignKey) {
  Signer key;
  EXPECT_EQ(context::kUpdaterPublicKey.size(), 152u);
  // Decodes as a key, so a package fails on the key id, not on the key.
  EXPECT_EQ(
      Verifier::verify(context::kUpdaterPublicKey, key.sign_version(kPackage, "0.1.3"), bytes_of(kPackage), "0.1.3")
          .error(),
      kWrongKey);
}

}  // namespace
