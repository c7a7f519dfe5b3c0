#pragma once
// What the updater knows about one offered update, and the package bytes that
// passed the signature check.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarvel::updates {

// A publication time as the release description wrote it, with its own offset.
struct PublishDate {
  int64_t year = 1970;
  unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0;
  uint32_t nanosecond = 0;
  int32_t offset_seconds = 0;  // east of UTC
  bool operator==(const PublishDate&) const = default;
};

// "2025-03-14 9:05:07.25 +00:00:00": the date, the hour without a leading zero,
// the fraction without trailing zeros (one digit at least) and the offset with
// seconds.
std::string date_text(const PublishDate& d);

// One offered update. The check fills it; the download and the installation
// use it as they find it.
struct UpdateRecord {
  std::string version;          // offered
  std::string current_version;  // the running version it was compared with
  std::optional<std::string> notes;
  std::optional<PublishDate> date;
  std::string download_url;  // https
  std::string signature;     // base64 of the minisign signature file
  std::string pubkey;        // base64 of the minisign public key file
  std::string executable;    // the file the package replaces
};

// Package bytes whose signature verified against the updater's key for the
// version of the record they were downloaded for. Only the verifier makes one,
// so nothing unchecked can reach the installer.
class Package {
 public:
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  friend class Verifier;
  explicit Package(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::vector<uint8_t> bytes_;
};

}  // namespace quarvel::updates
