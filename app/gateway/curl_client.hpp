#pragma once
// The gateway's HTTPS client over libcurl. Certificate and host checking stay
// libcurl's defaults (on); headers, user agent, proxies and connection reuse are
// libcurl's too.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/client.hpp"

namespace quarvel::gateway {

struct CurlSettings {
  long total_timeout_ms = kTotalTimeoutMs;
  long connect_timeout_ms = kConnectTimeoutMs;
  // Ends a transfer slower than this many bytes per second for this many
  // seconds; 0 turns the check off. For long downloads, beside a longer total.
  long low_speed_bytes = 0;
  long low_speed_seconds = 0;
  // Extra request header lines ("Accept: application/octet-stream").
  std::vector<std::string> headers;
  // Tests only: trust this CA file in place of the system's store. Empty in
  // the application.
  std::string ca_file;
};

class CurlClient final : public Client {
 public:
  // "Cannot initialize gateway client" when libcurl cannot make or set up a handle.
  static Result<std::unique_ptr<CurlClient>> create(const CurlSettings& settings = {});
  ~CurlClient() override;
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;

  bool get(const std::string& url, ResponseSink& sink) override;
  bool timed_out() const override { return timed_out_; }

 private:
  explicit CurlClient(void* handle) : handle_(handle) {}
  void* handle_;             // CURL*
  void* headers_ = nullptr;  // curl_slist*
  bool timed_out_ = false;
};

// Whether a host is on the reserved domain "invalid" (any case, a final dot
// allowed), which never resolves: the client fails such a request at once,
// without asking the resolver. The vendor's placeholder hosts are there.
bool reserved_invalid_host(std::string_view host);

// The value of a Content-Length header line ("Content-Length: 12\r\n"), or
// nothing when the line is another header or the value is not a plain number.
// Values beyond 64 bits come back as the largest value.
std::optional<uint64_t> content_length_of(std::string_view header_line);

}  // namespace quarvel::gateway
