// The libcurl client against a loopback HTTPS server (Python's standard
// library, with a certificate made for the test). Skipped where python3 or
// openssl is missing.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "gateway/curl_client.hpp"
#include "gateway/feed.hpp"
#include "gateway/tests/loopback_https.hpp"

namespace {

namespace gw = quarvel::gateway;

// Routes: "ok" returns a page whose next_cursor is the request's query string, so tests see
// exactly what was sent. "redirect" answers 302, "error" 500, and "accept" echoes the Accept
// header. "declared" announces 262145 bytes but sends a short page and closes. The "chunked"
// routes pad the page with spaces to 262144 or 262145 bytes, with no length. "stall" sends one of
// 100 bytes and sleeps 20 seconds.
constexpr const char* kServer = R"PY(
import json, os, ssl, sys, threading, time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def reply(self, status, body, headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def chunked(self, body):
        self.send_response(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        for i in range(0, len(body), 65536):
            part = body[i:i + 65536]
            self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
        self.wfile.write(b"0\r\n\r\n")
    def do_GET(self):
        route, _, rest = self.path.lstrip("/").partition("/")
        page = json.dumps({"items": [], "next_cursor": self.path.partition("?")[2]}).encode()
        if route == "ok":
            self.reply(200, page)
        elif route == "redirect":
            self.reply(302, page, [("Location", "/ok/" + rest)])
        elif route == "error":
            self.reply(500, page)
        elif route == "accept":
            self.reply(200, str(self.headers.get("Accept")).encode())
        elif route == "declared":
            self.send_response(200)
            self.send_header("Content-Length", "262145")
            self.end_headers()
            self.wfile.write(page)
            self.close_connection = True
        elif route == "chunked-fit":
            self.chunked(page + b" " * (262144 - len(page)))
        elif route == "chunked-over":
            self.chunked(page + b" " * (262145 - len(page)))
        elif route == "stall":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"{")
            self.wfile.flush()
            time.sleep(20)
            self.close_connection = True
        else:
            self.reply(404, b"")

)PY";

class LoopbackGateway : public ::testing::Test {
 protected:
  // One server is shared by every test in the suite.
  static void SetUpTestSuite() { server_ = std::make_unique<quarvel::testing::LoopbackHttps>("", kServer); }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    // Every fixture test is skipped when the server could not start.
    if (!server_->running()) GTEST_SKIP() << "no python3/openssl for a loopback HTTPS server";
  }

  static std::string base(const std::string& route) { return server_->url("/" + route); }
  static gw::Gateway gateway(const std::string& route, gw::CurlSettings settings = {}) {
    // Gateway::base is a view, so the text lives here. Each call overwrites it, so only the
    // Gateway returned last is usable.
    static std::string b;  // Gateway keeps a view
    b = base(route);
    // Unless a test gives its own, the client trusts the test certificate.
    if (settings.ca_file.empty()) settings.ca_file = server_->ca_file();
    return gw::Gateway{b, [settings]() -> quarvel::Result<std::unique_ptr<gw::Client>> {
                         QV_TRY(c, gw::CurlClient::create(settings));
                         return std::unique_ptr<gw::Client>(std::move(c));
                       }};
  }
  static std::string outcome(const quarvel::Result<gw::Notifications>& r) {
    // Success and failure become one string: "cursor:" plus next_cursor, or the error text.
    return r ? "cursor:" + r->next_cursor : r.error();
  }

  static inline std::unique_ptr<quarvel::testing::LoopbackHttps> server_;
};

TEST_F(LoopbackGateway, ServedPagesAndRefusals) {
  // Form encoding turns the space into '+' and '&' into %26, and percent-encodes each non-ASCII
  // byte. The server echoes "after=…" as the cursor.
  EXPECT_EQ(outcome(gw::gateway_notifications("a b&c\xC3\xA9", gateway("ok"))), "cursor:after=a+b%26c%C3%A9");
  // Even with no cursor the parameter is sent, empty.
  EXPECT_EQ(outcome(gw::gateway_notifications(std::nullopt, gateway("ok"))), "cursor:after=");
  // The redirect is not followed; its status alone refuses it.
  EXPECT_EQ(outcome(gw::gateway_notifications(std::nullopt, gateway("redirect"))),
            "Gateway request rejected (HTTP 302)");
  EXPECT_EQ(outcome(gw::gateway_notifications(std::nullopt, gateway("error"))), "Gateway request rejected (HTTP 500)");
  // Refused on the declared length at the head, although fewer bytes arrive.
  EXPECT_EQ(outcome(gw::gateway_notifications(std::nullopt, gateway("declared"))), "Gateway response too large");
  // Chunked bodies carry no length, so the limit counts received bytes: exactly 262144 passes, one
  // more is refused. The spaces still let the page decode.
  EXPECT_EQ(outcome(gw::gateway_notifications(std::nullopt, gateway("chunked-fit"))), "cursor:after=");
  EXPECT_EQ(outcome(gw::gateway_notifications(std::nullopt, gateway("chunked-over"))), "Gateway response too large");
}

TEST_F(LoopbackGateway, BodyStalledPastTheTotalTimeOut) {
  gw::CurlSettings quick;
  // A 1 s limit against a 20 s stall. A head has arrived, so the failure is the response's text,
  // not "Gateway unavailable".
  quick.total_timeout_ms = 1000;
  EXPECT_EQ(outcome(gw::gateway_notifications(std::nullopt, gateway("stall", quick))), "Gateway response unavailable");
}

TEST_F(LoopbackGateway, UntrustedCertificateAndClosedPortAreUnavailable) {
  // The application's own client trusts only the system's store, which does
  // not know the test's certificate: verification is on.
  static std::string ok;
  ok = base("ok");
  // gw::client uses the system's store, so the handshake fails before any head.
  EXPECT_EQ(outcome(gw::gateway_notifications(std::nullopt, gw::Gateway{ok, gw::client})), "Gateway unavailable");

  // A port with nobody listening.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
  close(s);
  static std::string closed;
  closed = "https://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  // The test CA is kept, so the closed port is the only difference from the "ok" request.
  gw::Gateway g = gateway("ok");
  g.base = closed;
  EXPECT_EQ(outcome(gw::gateway_notifications(std::nullopt, g)), "Gateway unavailable");
}

TEST_F(LoopbackGateway, ExtraRequestHeadersAreSent) {
  struct Body final : gw::ResponseSink {
    bool head(int, std::optional<uint64_t>) override { return true; }
    bool chunk(std::string_view b) override {
      text.append(b);
      return true;
    }
    std::string text;
  };
  gw::CurlSettings settings;
  settings.ca_file = server_->ca_file();
  // 1 byte per second over 30 s is set only to exercise that option; this transfer never trips it.
  settings.low_speed_bytes = 1;
  settings.low_speed_seconds = 30;
  settings.headers = {"Accept: application/octet-stream"};
  auto c = gw::CurlClient::create(settings);
  ASSERT_TRUE(c);
  Body body;
  // Calls get() directly, so there is no Response and no gateway limit, just the raw echoed
  // header.
  ASSERT_TRUE((*c)->get(base("accept"), body));
  EXPECT_EQ(body.text, "application/octet-stream");
}

// A sink that throws (out of memory, a failing callback) ends the transfer as
// a refusal does; the exception never unwinds through libcurl.
TEST_F(LoopbackGateway, ASinkThatThrowsEndsTheTransfer) {
  struct Throwing final : gw::ResponseSink {
    bool in_head;
    explicit Throwing(bool h) : in_head(h) {}
    bool head(int, std::optional<uint64_t>) override {
      if (in_head) throw std::runtime_error("head");
      return true;
    }
    bool chunk(std::string_view) override { throw std::bad_alloc(); }
  };
  gw::CurlSettings settings;
  settings.ca_file = server_->ca_file();
  auto c = gw::CurlClient::create(settings);
  ASSERT_TRUE(c);
  // A throw inside head() with true, and bad_alloc on the first body piece with false.
  for (bool in_head : {true, false}) {
    Throwing sink(in_head);
    bool got = true;
    EXPECT_NO_THROW(got = (*c)->get(base("chunked-fit"), sink));
    EXPECT_FALSE(got);
    // An end caused by the sink never counts as a time-out.
    EXPECT_FALSE((*c)->timed_out());
  }
}

TEST(ReservedHost, TheInvalidDomainFailsWithoutALookup) {
  // Covers any case, the bare domain and a trailing dot.
  for (const char* host : {"gateway.corvantis.invalid", "www.corvantis.INVALID", "invalid", "a.invalid."})
    EXPECT_TRUE(gw::reserved_invalid_host(host)) << host;
  // "invalid" as a middle label or without a dot before it does not count; "" fails on length.
  for (const char* host : {"invalid.example.com", "notinvalid", "127.0.0.1", "example.com", ""})
    EXPECT_FALSE(gw::reserved_invalid_host(host)) << host;
  struct Sink final : gw::ResponseSink {
    bool head(int, std::optional<uint64_t>) override { return true; }
    bool chunk(std::string_view) override { return true; }
  } sink;
  auto c = gw::CurlClient::create();
  ASSERT_TRUE(c);
  // No server is involved: get() fails for a host on the reserved domain.
  EXPECT_FALSE((*c)->get("https://gateway.corvantis.invalid/v1/apps/quarvel/notifications?after=", sink));
}

TEST(ContentLength, HeaderLines) {
  struct Case {
    const char* line;
    std::optional<uint64_t> want;
  };
  // Covers the name's case and spacing, a leading plus, saturation past 64 bits, and values that
  // are not plain digits.
  const Case cases[] = {
      {"Content-Length: 262144\r\n", 262144},
      {"content-length:7\r\n", 7},
      {"CONTENT-LENGTH: +5\r\n", 5},
      {"Content-Length: 99999999999999999999999\r\n", UINT64_MAX},
      {"Content-Length: 12.5\r\n", std::nullopt},
      {"Content-Length: -1\r\n", std::nullopt},
      {"Content-Length: \r\n", std::nullopt},
      {"Content-Type: application/json\r\n", std::nullopt},
      {"X-Content-Length: 4\r\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(gw::content_length_of(c.line), c.want) << c.line;
}

}  // namespace
