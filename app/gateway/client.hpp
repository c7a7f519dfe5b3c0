#pragma once
// The vendor gateway's transport: an HTTPS client behind a small interface, the
// checked gateway base, and the reader that accepts or refuses an answer. Every
// failure is one fixed English text that names no underlying cause.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quarvel/base/result.hpp"

namespace quarvel::gateway {

inline constexpr long kTotalTimeoutMs = 15000;   // from sending to the last body byte
inline constexpr long kConnectTimeoutMs = 5000;  // secure handshake included
inline constexpr size_t kMaxBody = 262144;       // declared and received

// Receives one response as it arrives.
class ResponseSink {
 public:
  virtual ~ResponseSink() = default;
  // The head of the final response (informational ones are not passed on);
  // false ends the transfer before the body is read.
  virtual bool head(int status, std::optional<uint64_t> content_length) = 0;
  // The next piece of the body; false ends the transfer. An exception from
  // either also ends it, as false does: it never unwinds through the client.
  virtual bool chunk(std::string_view bytes) = 0;
};

// An HTTPS client for one request. Redirects are never followed: a redirect
// comes back as an ordinary response.
class Client {
 public:
  virtual ~Client() = default;
  // Sends a GET and hands the response to `sink`. True when the transfer ran
  // to its end; false on any transport failure and when the sink ended it.
  virtual bool get(const std::string& url, ResponseSink& sink) = 0;
  // Whether the last get() failed because one of its time limits ran out.
  virtual bool timed_out() const { return false; }
};

// A new client with the gateway's fixed time-outs, or "Cannot initialize gateway client".
Result<std::unique_ptr<Client>> client();

// The full URL of `path` (appended unchanged) on the configured gateway base,
// or on `base`. The base is parsed and checked on every call.
Result<std::string> endpoint(std::string_view path);
Result<std::string> endpoint_on(std::string_view base, std::string_view path);

// One response under the gateway's limits: a success status only, at most
// kMaxBody bytes whether declared or received. Pass it to get() as the sink,
// then to response().
class Response final : public ResponseSink {
 public:
  bool head(int status, std::optional<uint64_t> content_length) override;
  bool chunk(std::string_view bytes) override;

  // Whether a response head arrived at all: without one, sending failed.
  bool head_received() const { return head_received_; }
  // The whole body, or the reason the response was refused. `completed` is
  // what get() returned.
  Result<std::string> body(bool completed) &&;

 private:
  bool head_received_ = false;
  std::optional<std::string> refused_;
  std::string body_;
};

// Decodes an accepted response as the record the caller expects;
// decode(std::string_view) -> Result<T>. Its error text is not passed on.
template <class T, class Decode>
Result<T> response(Response&& r, bool completed, Decode&& decode) {
  QV_TRY(body, std::move(r).body(completed));
  auto record = decode(std::string_view(body));
  if (!record) return fail("Invalid gateway response");
  return std::move(*record);
}

}  // namespace quarvel::gateway
