#include <string>

#include <gtest/gtest.h>

#include "gateway/client.hpp"
#include "gateway/config.hpp"
#include "gateway/url.hpp"

namespace {

using quarvel::gateway::endpoint_on;
namespace url = quarvel::gateway::url;

TEST(GatewayEndpoint, BaseChecksAndJoining) {
  struct Case {
    const char* base;
    const char* want;  // the URL, or the error text
  };
  const Case cases[] = {
      {"https://gw.example.com", "https://gw.example.com/v1/x"},
      {"https://gw.example.com/", "https://gw.example.com/v1/x"},
      {"https://gw.example.com///", "https://gw.example.com/v1/x"},
      {"HTTPS://GW.Example.COM:443", "https://gw.example.com/v1/x"},
      {"https://gw.example.com:8443/api/", "https://gw.example.com:8443/api/v1/x"},
      {"https://gw.example.com/a/../api", "https://gw.example.com/api/v1/x"},
      {"  https://gw.example.com\t/api\n ", "https://gw.example.com/api/v1/x"},
      {"https:\\\\gw.example.com\\api", "https://gw.example.com/api/v1/x"},
      {"https://127.1:9000", "https://127.0.0.1:9000/v1/x"},
      {"https://[0:0::1]:9000/", "https://[::1]:9000/v1/x"},
      {"https://@gw.example.com", "https://gw.example.com/v1/x"},

      {"https://gw.example.com/?", "Gateway must use HTTPS"},
      {"https://gw.example.com/?a=1", "Gateway must use HTTPS"},
      {"https://gw.example.com/#", "Gateway must use HTTPS"},
      {"https://gw.example.com/#top", "Gateway must use HTTPS"},
      {"https://user@gw.example.com", "Gateway must use HTTPS"},
      {"https://:secret@gw.example.com", "Gateway must use HTTPS"},
      {"https://user:secret@gw.example.com", "Gateway must use HTTPS"},
      {"http://gw.example.com", "Gateway must use HTTPS"},
      {"wss://gw.example.com", "Gateway must use HTTPS"},
      {"file:///etc/hosts", "Gateway must use HTTPS"},
      {"mailto:someone@example.com", "Gateway must use HTTPS"},

      {"", "Invalid gateway configuration"},
      {"garbage", "Invalid gateway configuration"},
      {"/v1/relative", "Invalid gateway configuration"},
      {"https://", "Invalid gateway configuration"},
      {"https://user@", "Invalid gateway configuration"},
      {"https://:443", "Invalid gateway configuration"},
      {"https://gw.example.com:99999", "Invalid gateway configuration"},
      {"https://gw.example.com:8a", "Invalid gateway configuration"},
      {"https://gw ex.com", "Invalid gateway configuration"},
      {"https://gw%25.com", "Invalid gateway configuration"},
      {"https://256.0.0.1", "Invalid gateway configuration"},
      {"https://1.2.3.4.5", "Invalid gateway configuration"},
      {"https://[::1", "Invalid gateway configuration"},
      {"https://[1:2:3:4:5:6:7:8:9]", "Invalid gateway configuration"},
      {"http://", "Invalid gateway configuration"},
  };
  for (const auto& c : cases) {
    auto r = endpoint_on(c.base, "/v1/x");
    EXPECT_EQ(r ? *r : r.error(), c.want) << "base: " << c.base;
  }
}

TEST(GatewayEndpoint, ConfiguredBaseIsValid) {
  auto r = quarvel::gateway::endpoint("/p");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->starts_with("https://")) << *r;
  EXPECT_TRUE(r->ends_with("/p")) << *r;
}

// Serialisations the standard gives for the components the gateway reads.
TEST(UrlParser, SpecialSchemeSerialisation) {
  struct Case {
    const char* input;
    const char* href;
  };
  const Case cases[] = {
      {"https://Example.COM", "https://example.com/"},
      {"https://example.com:0443/", "https://example.com/"},
      {"https://example.com:/x", "https://example.com/x"},
      {"http://example.com:80/", "http://example.com/"},
      {"https://0x7f.1/", "https://127.0.0.1/"},
      {"https://0177.0.0.1/", "https://127.0.0.1/"},
      {"https://4294967295/", "https://255.255.255.255/"},
      {"https://[1:0:0:2:0:0:0:3]/", "https://[1:0:0:2::3]/"},
      {"https://[::ffff:192.168.0.1]/", "https://[::ffff:c0a8:1]/"},
      {"https://ex%41mple.com/", "https://example.com/"},
      {"https://h/a b/%7e/{x}/\xC3\xA9", "https://h/a%20b/%7e/%7Bx%7D/%C3%A9"},
      {"https://h/a/./b/../c/%2e%2E/d", "https://h/a/d"},
      {"https://h/a/..", "https://h/"},
      {"https://u:p@h/?q=a b'#f g", "https://u:p@h/?q=a%20b%27#f%20g"},
      {"https://h?", "https://h/?"},
  };
  for (const auto& c : cases) {
    auto u = url::parse(c.input);
    ASSERT_TRUE(u.has_value()) << c.input;
    EXPECT_EQ(u->href(), c.href) << c.input;
  }
  for (const char* bad : {"https://4294967296/", "https://0x100000000/", "https://h:65536", "https://\xC3\xA9.com",
                          "1https://h", "https://[::1]x", "https://h/\xFF"})
    EXPECT_FALSE(url::parse(bad).has_value()) << bad;
}

TEST(FormUrlencoded, EncodesEveryByteButTheSafeOnes) {
  struct Case {
    std::string value;
    const char* want;
  };
  const Case cases[] = {
      {"", "after="},
      {"AZaz09*-._", "after=AZaz09*-._"},
      {"a b&c", "after=a+b%26c"},
      {"x=y+z%", "after=x%3Dy%2Bz%25"},
      {"~!'()/?#", "after=%7E%21%27%28%29%2F%3F%23"},
      {"\xC3\xA9\xE2\x82\xAC", "after=%C3%A9%E2%82%AC"},
      {std::string("nul\0tab\t", 8), "after=nul%00tab%09"},
  };
  for (const auto& c : cases) EXPECT_EQ(url::form_urlencoded({{"after", c.value}}), c.want) << c.value;
  EXPECT_EQ(url::form_urlencoded({{"a", "1"}, {"b c", "2"}}), "a=1&b+c=2");
}

}  // namespace
