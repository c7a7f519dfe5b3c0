/*
 * Tests policy parsing and joining, which asset paths get a policy, and how secure_page fills
 * nonce placeholders and extends script-src and style-src with nonces and hashes.
 */
#include "context/csp.hpp"

#include <gtest/gtest.h>

#include "context/app_context.hpp"

namespace quarvel::context {
namespace {

// Yields 1, 2, 3 in call order, so a page's nonces are predictable; each counter() starts afresh
// from 1.
NonceSource counter() {
  return [n = uint64_t(0)]() mutable { return ++n; };
}

const std::string kHash = "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='";

TEST(Csp, ParseAndJoin) {
  // Runs of spaces and tabs separate tokens, and empty directives between semicolons are dropped.
  const auto d = parse_policy("  default-src  'self' ;;img-src a\tb; ");
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0], (Directive{"default-src", {"'self'"}}));
  EXPECT_EQ(d[1], (Directive{"img-src", {"a", "b"}}));
  EXPECT_EQ(join_policy(d), "default-src 'self'; img-src a b");
  // Joining the parsed application policy gives back the same text.
  EXPECT_EQ(join_policy(parse_policy(config().csp)), config().csp);
}

TEST(Csp, OnlyHtmlAssets) {
  EXPECT_TRUE(wants_policy("/index.html"));
  EXPECT_TRUE(wants_policy("/about/index.html"));
  EXPECT_FALSE(wants_policy("/assets/index.js"));
  EXPECT_FALSE(wants_policy("/assets/index.css"));
  // Only paths ending in .html qualify, so a compressed copy of a page gets no policy.
  EXPECT_FALSE(wants_policy("/index.html.br"));
}

// The application's page: the configured policy plus a script-src with 'self' and
// the module script's hash; style-src as configured; the page unchanged.
TEST(Csp, IndexPageGetsScriptSource) {
  ScriptHashes hashes;
  hashes.global.push_back({HashKind::script, kHash});
  hashes.pages["/index.html"] = {};
  const std::string body = "<!doctype html><script type=module src=/assets/i.js></script>";
  const auto page = secure_page(config().csp, hashes, "/index.html", body, counter());
  EXPECT_EQ(page.body, body);
  // Only the global hash appears, since the page's own entry is empty.
  EXPECT_EQ(page.policy, config().csp + "; script-src 'self' " + kHash);
}

TEST(Csp, NoncesAndHashes) {
  ScriptHashes hashes;
  hashes.global.push_back({HashKind::script, "'sha256-g'"});
  hashes.pages["/a.html"] = {{HashKind::style, "'sha256-s'"}, {HashKind::script, "'sha256-p'"}};
  const std::string body =
      "<script nonce=\"__QUARVEL_SCRIPT_NONCE__\"></script><style nonce=\"__QUARVEL_STYLE_NONCE__\">"
      "</style><script nonce=\"__QUARVEL_SCRIPT_NONCE__\"></script>";
  const auto page = secure_page("default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' x", hashes,
                                "/a.html", body, counter());
  // Script placeholders take nonces before style ones: the two scripts get 1 and 2, the style
  // between them 3.
  EXPECT_EQ(page.body, "<script nonce=\"1\"></script><style nonce=\"3\"></style><script nonce=\"2\"></script>");
  // Existing sources stay first, then nonces, then global hashes before the page's own.
  EXPECT_EQ(page.policy,
            "default-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-3' 'sha256-s'; "
            "script-src 'self' x 'nonce-1' 'nonce-2' 'sha256-g' 'sha256-p'");
}

TEST(Csp, NothingToAddLeavesThePolicy) {
  ScriptHashes hashes;
  hashes.pages["/a.html"] = {{HashKind::script, "'sha256-p'"}};
  // Another page's hashes do not apply; without nonces or hashes no directive is added.
  const auto page = secure_page("default-src 'self'", hashes, "/b.html", "<p>", counter());
  EXPECT_EQ(page.policy, "default-src 'self'");
  EXPECT_EQ(page.body, "<p>");
  // A style nonce alone creates style-src and leaves scripts alone.
  const auto styled = secure_page("default-src 'self'", {}, "/b.html", "__QUARVEL_STYLE_NONCE__", counter());
  // A newly created directive starts with 'self'.
  EXPECT_EQ(styled.policy, "default-src 'self'; style-src 'self' 'nonce-1'");
  EXPECT_EQ(styled.body, "1");
}

TEST(Csp, RandomNoncesDiffer) {
  // Without a nonce source the default one is used, and two placeholders on one page get different
  // values.
  const auto page = secure_page("", {}, "/x.html", "__QUARVEL_SCRIPT_NONCE__ __QUARVEL_SCRIPT_NONCE__");
  const size_t space = page.body.find(' ');
  EXPECT_NE(page.body.substr(0, space), page.body.substr(space + 1));
  EXPECT_TRUE(page.policy.starts_with("script-src 'self' 'nonce-"));
}

}  // namespace
}  // namespace quarvel::context
