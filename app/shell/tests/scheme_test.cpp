#include "shell/scheme.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

namespace quarvel::shell {
namespace {

TEST(Scheme, OnlyTheApplicationOriginIsServed) {
  struct Case {
    const char* uri;
    const char* path;  // null: refused
  } cases[] = {
      {"quarvel://localhost/index.html", "/index.html"},
      {"quarvel://localhost", "/"},
      {"quarvel://localhost/", "/"},
      {"quarvel://localhost/history?tab=1#x", "/history"},
      {"quarvel://localhost/assets/a%2Db.css", "/assets/a%2Db.css"},
      {"quarvel://other/index.html", nullptr},
      {"quarvel://localhost:8080/index.html", nullptr},
      {"quarvel://user@localhost/index.html", nullptr},
      {"https://localhost/index.html", nullptr},
      {"file:///etc/passwd", nullptr},
  };
  // Percent escapes stay encoded, as the a%2Db.css case shows.
  for (const auto& c : cases) {
    auto p = app_request_path(c.uri);
    if (c.path) {
      ASSERT_TRUE(p) << c.uri;
      EXPECT_EQ(*p, c.path) << c.uri;
    } else {
      EXPECT_FALSE(p) << c.uri;
    }
  }
}

// Produces the compressed form the asset table holds. The buffer is sized from Brotli's bound plus
// some slack, then cut to the length the encoder writes back into n.
std::string compress(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  size_t n = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                        reinterpret_cast<const uint8_t*>(bytes.data()), &n, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(n);
  return out;
}

TEST(Scheme, PagesCarryThePolicyAndOtherAssetsDoNot) {
  const std::string page = "<!doctype html><script nonce=\"__QUARVEL_SCRIPT_NONCE__\"></script>";
  const std::string js = "export {}";
  const std::string zpage = compress(page), zjs = compress(js);
  // Each entry gives the path, the compressed bytes, their size and the size once decompressed.
  const Asset table[] = {
      {"/assets/a.js", reinterpret_cast<const unsigned char*>(zjs.data()), zjs.size(), js.size()},
      {"/index.html", reinterpret_cast<const unsigned char*>(zpage.data()), zpage.size(), page.size()},
  };
  context::ScriptHashes hashes;
  hashes.pages["/index.html"].push_back({context::HashKind::script, "'sha256-abc='"});
  auto ctx = context::make_context(hashes);
  // The nonce counter starts at 41, so the expected policy below can be rebuilt by replaying the
  // same sequence.
  uint64_t n = 41;
  auto counter = [&] { return n++; };

  // "/" is served from the /index.html entry, so that entry's listed hash must appear in the
  // policy.
  auto r = serve(ctx, table, "/", {}, counter);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->content_type, "text/html");
  ASSERT_EQ(r->headers.size(), 1u);
  EXPECT_EQ(r->headers[0].first, "Content-Security-Policy");
  const auto& policy = r->headers[0].second;
  EXPECT_NE(policy.find("script-src 'self'"), std::string::npos) << policy;
  EXPECT_NE(policy.find("'sha256-abc='"), std::string::npos) << policy;
  EXPECT_NE(policy.find("'nonce-"), std::string::npos) << policy;
  // The nonce placeholder in the stored page is replaced in the served body.
  EXPECT_EQ(r->body.find("__QUARVEL_SCRIPT_NONCE__"), std::string::npos);
  // Exactly what the policy builder makes for the page.
  uint64_t m = 41;
  // Restarting the counter at 41 makes secure_page draw the same values serve drew, so policy and
  // body must match exactly.
  auto expected = context::secure_page(ctx.config.csp, hashes, "/index.html", page, [&] { return m++; });
  EXPECT_EQ(policy, expected.policy);
  EXPECT_EQ(r->body, expected.body);

  auto s = serve(ctx, table, "/assets/a.js", {}, counter);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->content_type, "text/javascript");
  // A non-page asset gets no headers and comes back decompressed byte for byte.
  EXPECT_TRUE(s->headers.empty());
  EXPECT_EQ(s->body, js);

  std::string missing;
  auto t = serve(
      ctx, table, "/settings", [&](std::string_view p) { missing = p; }, counter);
  ASSERT_TRUE(t);
  // The callback receives the path without its leading slash, and the answer is still HTML.
  EXPECT_EQ(missing, "settings");
  EXPECT_EQ(t->content_type, "text/html");
}

TEST(Scheme, ACorruptAssetIsAnError) {
  const unsigned char junk[] = {0xff, 0x00, 0x12};
  // Three junk bytes that claim 100 bytes once decompressed make serve fail with a message naming
  // the asset.
  const Asset table[] = {{"/index.html", junk, sizeof junk, 100}};
  auto r = serve(context::make_context({}), table, "/");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Asset `/index.html` cannot be decompressed");
}

}  // namespace
}  // namespace quarvel::shell
