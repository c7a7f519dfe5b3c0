/*
 * Runs gateway requests through one libcurl easy handle per client. create() sets up the handle
 * with fixed options and the two callbacks. get() points those callbacks at a Transfer that lives
 * only for that call, so libcurl's header lines and body pieces reach the caller's ResponseSink.
 * on_header reads status lines and Content-Length lines, and calls the sink's head once, at the
 * blank line that ends the first head with status 200 or more. on_body passes pieces on only after
 * that call. Returning 0 from either callback makes libcurl abort, and Transfer::stopped records
 * this so get() reports false. The handle and the request header list belong to the CurlClient and
 * are freed in its destructor.
 */
#include "gateway/curl_client.hpp"

#include <mutex>

#include <curl/curl.h>

namespace quarvel::gateway {
namespace {

// Every create() failure returns this same text, so no libcurl cause reaches the caller.
constexpr std::string_view kInitError = "Cannot initialize gateway client";

// Only `a` is lowercased, so `b` must already be lowercase: iequals("INVALID", "invalid") is true,
// but iequals("invalid", "INVALID") is false. Every caller here passes a lowercase literal as `b`.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// Strips spaces and tabs at the front, and also CR and LF at the back. "Content-Length: 7\r\n"
// keeps its text, and a bare "\r\n" trims to empty, which on_header reads as the end of a head.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// One transfer's view of the response: libcurl hands over header lines one by
// one, for every response including informational ones, then body pieces.
struct Transfer {
  explicit Transfer(ResponseSink& s) : sink(s) {}
  ResponseSink& sink;
  // Stays 0 until a status line yields digits; a status of 0 never counts as a final head.
  int status = 0;
  std::optional<uint64_t> length;
  // Set once the sink has had its head call, so head is never called twice and body pieces are
  // accepted only after it.
  bool head_done = false;
  // Set whenever a callback aborted the transfer, so get() returns false even if libcurl's result
  // code looked fine.
  bool stopped = false;
};

// The sink's calls from inside libcurl's callbacks: an exception must not
// unwind through libcurl's C frames, so it ends the transfer as a refusal does.
bool sink_head(Transfer& t) {
  try {
    return t.sink.head(t.status, t.length);
  } catch (...) {
    return false;
  }
}

bool sink_chunk(Transfer& t, std::string_view bytes) {
  try {
    return t.sink.chunk(bytes);
  } catch (...) {
    return false;
  }
}

// libcurl calls this once per header line, including status lines and blank terminators. Returning
// anything other than n aborts the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new response head begins ("HTTP/1.1 200 OK", "HTTP/2 200").
    t.status = 0;
    t.length.reset();
    // Reads the digits after the first space: "HTTP/2 200" gives 200. With no space the loop
    // starts at the end, so status stays 0.
    size_t sp = line.find(' ');
    for (size_t i = sp == std::string_view::npos ? line.size() : sp + 1;
         i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
      t.status = t.status * 10 + (line[i] - '0');
    return n;
  }
  // A blank line ends a head. Informational heads such as 100 end here too but are skipped because
  // status < 200. Any later blank line is ignored once head_done is set.
  if (trim(line).empty()) {
    if (t.status >= 200 && !t.head_done) {
      t.head_done = true;
      if (!sink_head(t)) {
        t.stopped = true;
        // 0 is not the line's length, so libcurl stops the transfer here, before any body is read.
        return 0;
      }
    }
    return n;
  }
  // The last Content-Length line of the current head wins. The length is reset at each status
  // line, so an informational head's length never carries over.
  if (auto len = content_length_of(line)) t.length = len;
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  // A body piece that arrives before the sink had its head ends the transfer without being passed
  // on.
  if (!t.head_done || !sink_chunk(t, std::string_view(data, n))) {
    t.stopped = true;
    return 0;  // libcurl ends the transfer
  }
  return n;
}

}  // namespace

// Trailing dots are dropped first ("a.invalid." becomes "a.invalid"). Then the last 7 characters
// must match "invalid" in any case, and be either the whole host or preceded by a dot.
// "notinvalid" fails because 't' precedes the tail, and "" fails on length.
bool reserved_invalid_host(std::string_view host) {
  while (host.ends_with('.')) host.remove_suffix(1);
  constexpr std::string_view kReserved = "invalid";
  if (host.size() < kReserved.size()) return false;
  const std::string_view tail = host.substr(host.size() - kReserved.size());
  if (!iequals(tail, kReserved)) return false;
  return host.size() == kReserved.size() || host[host.size() - kReserved.size() - 1] == '.';
}

// The name is trimmed and compared in any case. The value may start with one '+' and must
// otherwise be all digits, so "12.5", "-1" and an empty value give nothing.
std::optional<uint64_t> content_length_of(std::string_view line) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || !iequals(trim(line.substr(0, colon)), "content-length")) return std::nullopt;
  std::string_view v = trim(line.substr(colon + 1));
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  uint64_t total = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // If total exceeds (UINT64_MAX - d) / 10, then total * 10 + d would overflow. The value is
    // clamped to UINT64_MAX, and it stays there for every further digit.
    total = total > (UINT64_MAX - d) / 10 ? UINT64_MAX : total * 10 + d;
  }
  return total;
}

// curl_global_init runs once per process. Its result is kept, so if it failed, every later
// create() fails with the same text.
Result<std::unique_ptr<CurlClient>> CurlClient::create(const CurlSettings& settings) {
  static std::once_flag once;
  static CURLcode global = CURLE_OK;
  std::call_once(once, [] { global = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global != CURLE_OK) return fail(std::string(kInitError));
  CURL* h = curl_easy_init();
  if (!h) return fail(std::string(kInitError));
  // The handle is owned by a CurlClient at once, so each early failure below frees it through the
  // destructor.
  std::unique_ptr<CurlClient> c(new CurlClient(h));
  // NOSIGNAL keeps libcurl's time-outs from using signals. PROTOCOLS_STR limits transfers to
  // https, and FOLLOWLOCATION 0 hands redirects back as ordinary responses.
  bool ok = curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, settings.total_timeout_ms) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, settings.connect_timeout_ms) == CURLE_OK &&
            // A proxy's answer to CONNECT is not the gateway's response head.
            curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK;
  // The low-speed check is set only when a duration is given; with 0 seconds libcurl's default
  // (off) stays.
  if (ok && settings.low_speed_seconds > 0)
    ok = curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, settings.low_speed_bytes) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, settings.low_speed_seconds) == CURLE_OK;
  for (const auto& line : settings.headers) {
    if (!ok) break;
    // If an append fails, the list built so far stays in headers_ and the destructor frees it.
    curl_slist* more = curl_slist_append(static_cast<curl_slist*>(c->headers_), line.c_str());
    if (!more)
      ok = false;
    else
      c->headers_ = more;
  }
  if (ok && c->headers_) ok = curl_easy_setopt(h, CURLOPT_HTTPHEADER, c->headers_) == CURLE_OK;
  // The CA file replaces libcurl's default store only when one is given.
  if (ok && !settings.ca_file.empty()) ok = curl_easy_setopt(h, CURLOPT_CAINFO, settings.ca_file.c_str()) == CURLE_OK;
  if (!ok) return fail(std::string(kInitError));
  return c;
}

CurlClient::~CurlClient() {
  curl_easy_cleanup(static_cast<CURL*>(handle_));
  curl_slist_free_all(static_cast<curl_slist*>(headers_));
}

// Runs one GET on the shared handle; Transfer and the callbacks carry the response to `sink`.
bool CurlClient::get(const std::string& url, ResponseSink& sink) {
  CURL* h = static_cast<CURL*>(handle_);
  // Reset first, so timed_out() describes this call only.
  timed_out_ = false;
  // If curl_url cannot be made or the URL does not parse, this host check is skipped and libcurl
  // handles the URL itself.
  if (CURLU* u = curl_url()) {
    char* host = nullptr;
    const bool reserved = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
                          curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && reserved_invalid_host(host);
    curl_free(host);
    curl_url_cleanup(u);
    // Fails before any connection, and the sink is never called, so a Response reports no head.
    if (reserved) return false;
  }
  Transfer t(sink);
  if (curl_easy_setopt(h, CURLOPT_URL, url.c_str()) != CURLE_OK ||
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) != CURLE_OK || curl_easy_setopt(h, CURLOPT_HEADERDATA, &t) != CURLE_OK ||
      curl_easy_setopt(h, CURLOPT_WRITEDATA, &t) != CURLE_OK)
    return false;
  const CURLcode rc = curl_easy_perform(h);
  timed_out_ = rc == CURLE_OPERATION_TIMEDOUT;
  // The handle outlives this call, so it must not keep pointers to the Transfer on this stack
  // frame.
  curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
  return rc == CURLE_OK && !t.stopped;
}

// Uses default CurlSettings: the fixed time-outs, no extra headers and the system's CA store.
Result<std::unique_ptr<Client>> client() {
  QV_TRY(c, CurlClient::create());
  return std::unique_ptr<Client>(std::move(c));
}

}  // namespace quarvel::gateway
