#pragma once
// Checks a package against a minisign signature: the Ed25519 signature over the
// package (or over its BLAKE2b-512 hash, minisign's default), the key id, the
// global signature over the trusted comment, and the version the trusted
// comment names ("version:0.1.3" among its tab- or blank-separated fields).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quarvel/base/result.hpp"
#include "updates/record.hpp"

namespace quarvel::updates {

inline constexpr const char* kBadPublicKey = "The updater public key cannot be decoded";
inline constexpr const char* kBadSignature = "The update signature cannot be decoded";
inline constexpr const char* kWrongKey = "The update was signed with another key";
inline constexpr const char* kSignatureMismatch = "The update signature does not match the package";
inline constexpr const char* kCommentMismatch = "The update signature's trusted comment does not verify";
inline constexpr const char* kNoSignedVersion = "The update signature names no version";

class Verifier {
 public:
  // `pubkey` and `signature` are base64 of the minisign key and signature
  // files. The bytes come back as a Package only when every check passes.
  static Result<Package> verify(std::string_view pubkey, std::string_view signature, std::vector<uint8_t> bytes,
                                std::string_view announced_version);
};

}  // namespace quarvel::updates
