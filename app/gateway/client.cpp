/*
 * Builds gateway request URLs and collects a response body under a size cap. A Response takes head
 * once, then chunk for each piece, and body last by move; the first refusal is kept and returned
 * by body.
 */
#include "gateway/client.hpp"

#include "gateway/config.hpp"
#include "gateway/url.hpp"

namespace quarvel::gateway {

Result<std::string> endpoint(std::string_view path) { return endpoint_on(kGatewayBase, path); }

Result<std::string> endpoint_on(std::string_view base, std::string_view path) {
  auto u = url::parse(base);
  if (!u) return fail("Invalid gateway configuration");
  if (u->scheme != "https" || !u->host || u->host->empty() || !u->username.empty() || !u->password.empty() ||
      u->query || u->fragment)
    return fail("Gateway must use HTTPS");
  // Trailing slashes are stripped before appending, so a base ending in '/' and a path beginning
  // with '/' join with one slash.
  std::string full = u->href();
  while (!full.empty() && full.back() == '/') full.pop_back();
  full.append(path);
  return full;
}

bool Response::head(int status, std::optional<uint64_t> content_length) {
  head_received_ = true;
  if (status < 200 || status > 299) {
    refused_ = "Gateway request rejected (HTTP " + std::to_string(status) + ")";
    return false;
  }
  if (content_length && *content_length > kMaxBody) {
    refused_ = "Gateway response too large";
    return false;
  }
  return true;
}

bool Response::chunk(std::string_view bytes) {
  if (refused_) return false;
  // Written as a subtraction, since body_ never exceeds kMaxBody, so the check cannot overflow.
  if (bytes.size() > kMaxBody - body_.size()) {
    refused_ = "Gateway response too large";
    return false;
  }
  body_.append(bytes);
  return true;
}

Result<std::string> Response::body(bool completed) && {
  if (refused_) return fail(std::move(*refused_));
  // A body is given only after an accepted head and a completed transfer.
  if (!head_received_ || !completed) return fail("Gateway response unavailable");
  return std::move(body_);
}

}  // namespace quarvel::gateway
