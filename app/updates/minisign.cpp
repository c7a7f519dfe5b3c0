/*
 * Verifies a downloaded update against a minisign public key and signature using libsodium. verify
 * decodes both base64 files and matches the key id. It checks the Ed25519 signature over the
 * bytes, or over their BLAKE2b hash when the tag is 'ED'. It then checks the global signature over
 * the signature and the trusted comment, and requires the comment's version to equal the announced
 * one. Each failure returns its own error, and only full success wraps the bytes in a Package.
 */
#include "updates/minisign.hpp"

#include <sodium.h>

#include <array>
#include <cstring>
#include <optional>

#include <fmt/format.h>

namespace quarvel::updates {
namespace {

constexpr size_t kKeyIdBytes = 8;
// A decoded key line is 2 + 8 + 32 = 42 bytes.
constexpr size_t kPublicKeyBytes = 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES;  // "Ed", id, key
// A decoded signature line is 2 + 8 + 64 = 74 bytes.
constexpr size_t kSigBytes = 2 + kKeyIdBytes + crypto_sign_BYTES;                 // alg, id, signature
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

bool sodium_ready() {
  // The static runs sodium_init on the first verification only, and a failure stays remembered for
  // later calls.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::vector<uint8_t>> unbase64(std::string_view text) {
  // There is room for 3 bytes per 4 characters, plus 3 spare. end must reach the last character,
  // so trailing characters that are not base64 fail the decode.
  std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

// The lines of a minisign file; a CR before the LF is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    // Text without a final newline still yields its last line, and a trailing newline adds no
    // empty line.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::string_view as_text(const std::vector<uint8_t>& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// Splits the comment on spaces and tabs and returns the value of the first 'version:' field that
// has one. A bare 'version:' is skipped.
std::optional<std::string_view> signed_version(std::string_view comment) {
  while (!comment.empty()) {
    size_t end = comment.find_first_of("\t ");
    std::string_view field = comment.substr(0, end);
    if (field.starts_with("version:") && field.size() > 8) return field.substr(8);
    if (end == std::string_view::npos) break;
    comment.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace

Result<Package> Verifier::verify(std::string_view pubkey, std::string_view signature, std::vector<uint8_t> bytes,
                                 std::string_view announced_version) {
  if (!sodium_ready()) return fail(kSignatureMismatch);

  // The key file: an untrusted comment, then "Ed" ‖ key id ‖ Ed25519 key.
  auto key_file = unbase64(pubkey);
  if (!key_file) return fail(kBadPublicKey);
  auto key_lines = lines_of(as_text(*key_file));
  if (key_lines.size() < 2) return fail(kBadPublicKey);
  auto key = unbase64(key_lines[1]);
  if (!key || key->size() != kPublicKeyBytes || std::memcmp(key->data(), "Ed", 2) != 0) return fail(kBadPublicKey);

  // The signature file: untrusted comment, alg ‖ key id ‖ signature, the
  // trusted comment, and the global signature over signature ‖ comment.
  auto sig_file = unbase64(signature);
  if (!sig_file) return fail(kBadSignature);
  auto sig_lines = lines_of(as_text(*sig_file));
  if (sig_lines.size() < 4 || !sig_lines[2].starts_with(kTrustedPrefix)) return fail(kBadSignature);
  auto sig = unbase64(sig_lines[1]);
  auto global = unbase64(sig_lines[3]);
  if (!sig || sig->size() != kSigBytes || !global || global->size() != crypto_sign_BYTES) return fail(kBadSignature);
  // 'ED' marks a prehashed signature, and any tag other than 'ED' or 'Ed' is refused.
  const bool prehashed = std::memcmp(sig->data(), "ED", 2) == 0;
  if (!prehashed && std::memcmp(sig->data(), "Ed", 2) != 0) return fail(kBadSignature);
  // The 8-byte key id after the tag must match the key's, or a different key made this signature.
  if (std::memcmp(sig->data() + 2, key->data() + 2, kKeyIdBytes) != 0) return fail(kWrongKey);

  const uint8_t* pk = key->data() + 2 + kKeyIdBytes;
  const uint8_t* sig_bytes = sig->data() + 2 + kKeyIdBytes;
  int ok;
  if (prehashed) {
    // The signed message is the 64-byte BLAKE2b hash of the bytes, made without a key.
    std::array<uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), bytes.data(), bytes.size(), nullptr, 0);
    ok = crypto_sign_verify_detached(sig_bytes, hash.data(), hash.size(), pk);
  } else {
    ok = crypto_sign_verify_detached(sig_bytes, bytes.data(), bytes.size(), pk);
  }
  if (ok != 0) return fail(kSignatureMismatch);

  std::string_view comment = sig_lines[2].substr(kTrustedPrefix.size());
  // The global signature covers the 64 signature bytes followed by the comment without its prefix.
  // So the trusted comment cannot be swapped without breaking it.
  std::vector<uint8_t> global_message(sig_bytes, sig_bytes + crypto_sign_BYTES);
  global_message.insert(global_message.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), global_message.data(), global_message.size(), pk) != 0)
    return fail(kCommentMismatch);

  auto version = signed_version(comment);
  if (!version) return fail(kNoSignedVersion);
  // The version must match exactly: 'version:1.2' does not match an announced '1.2.0'.
  if (*version != announced_version)
    return fail(
        fmt::format("The update was signed for version {} but the update endpoint announced version {}. The endpoint "
                    "response may have been tampered with to force installing a different release.",
                    *version, announced_version));
  return Package(std::move(bytes));
}

}  // namespace quarvel::updates
