/*
 * Checks the shell's embedded-asset code: path lookup with its fallbacks, percent decoding, Brotli
 * decompression against the stored size, and content types. Tests build a Table from in-memory
 * files compressed here, so each case controls its own keys and bytes. Two tests then inspect the
 * real table of this build. They check that keys are sorted, that entries decompress to their
 * sizes, and that the index page's script hash sources match its scripts. The last test compares
 * the sample photograph asset byte for byte with the program's built-in one.
 */
#include "shell/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <string>
#include <vector>

#include "commands/analysis.hpp"
#include "quarvel/base/base64.hpp"

namespace quarvel::shell {
namespace {

// Compresses at quality 5 into a buffer sized from the encoder's worst-case bound, plus slack. On
// entry n is the capacity, and the encoder rewrites it to the written length, which the resize
// keeps. A failed compression is recorded by EXPECT, but the function still returns.
std::string compress(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  size_t n = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                    reinterpret_cast<const uint8_t*>(bytes.data()), &n,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(n);
  return out;
}

// Assets point into the strings held by keys and blobs, so a Table must outlive its assets and
// must not be copied. A copy's assets would still point into the original's strings.
struct Table {
  std::vector<std::string> keys, blobs;
  std::vector<Asset> assets;
  using Files = std::vector<std::pair<std::string, std::string>>;
  explicit Table(Files files) {
    for (auto& [k, v] : files) {
      keys.push_back(k);
      blobs.push_back(compress(v));
    }
    // Pointers are taken only after both vectors are complete. A push_back that reallocates moves
    // the strings, and short strings keep their bytes inside the object, which would leave earlier
    // c_str pointers dangling. The last field is the uncompressed length.
    for (size_t i = 0; i < keys.size(); ++i)
      assets.push_back({keys[i].c_str(), reinterpret_cast<const unsigned char*>(blobs[i].data()), blobs[i].size(),
                        files[i].second.size()});
  }
};

// The cases show the lookup order. An empty path, "/" and "//" all give the page. One trailing
// slash is dropped, and escapes are decoded before matching. A missing extension tries ".html",
// and a directory tries "/index.html". Only an unknown path falls back to "/index.html" and
// reports itself as missing, and two trailing slashes after a file count as unknown.
TEST(Assets, LookupFollowsTheFallbackOrder) {
  Table t({{"/about.html", "about"},
           {"/assets/index-a.css", "css"},
           {"/docs/index.html", "docs"},
           {"/index.html", "page"},
           {"/x y.txt", "space"}});
  struct Case {
    const char* path;
    const char* key;
    bool missing;
  } cases[] = {
      {"/", "/index.html", false},
      {"", "/index.html", false},
      {"//", "/index.html", false},
      {"/history", "/index.html", true},
      {"/assets/index-a.css", "/assets/index-a.css", false},
      {"/assets/index-a.css/", "/assets/index-a.css", false},
      {"/assets/index%2Da.css", "/assets/index-a.css", false},
      {"/about", "/about.html", false},
      {"/docs", "/docs/index.html", false},
      {"/docs/", "/docs/index.html", false},
      {"/x%20y.txt", "/x y.txt", false},
      {"/assets/index-a.css//", "/index.html", true},
  };
  for (const auto& c : cases) {
    std::string reported;
    bool called = false;
    const Asset* a = find_asset(t.assets, c.path, [&](std::string_view p) {
      called = true;
      reported = p;
    });
    ASSERT_NE(a, nullptr) << c.path;
    EXPECT_EQ(std::string(a->key), c.key) << c.path;
    EXPECT_EQ(called, c.missing) << c.path;
  }
  // The reported name for "/history/" is "history", with its leading and trailing slash removed.
  std::string reported;
  find_asset(t.assets, "/history/", [&](std::string_view p) { reported = p; });
  EXPECT_EQ(reported, "history");
}

// Without "/index.html" in the table there is nothing to fall back to, so an unknown path gives
// null. This call passes no missing-path callback.
TEST(Assets, NoPageMeansNoAnswer) {
  Table t(Table::Files{{"/a.js", "x"}});
  EXPECT_EQ(find_asset(t.assets, "/missing"), nullptr);
}

// Both letter cases of a hex escape decode. A bad escape ("%zz") and a cut one ("%4") stay as
// literal text, and decoded bytes that are not valid UTF-8 become U+FFFD.
TEST(Assets, PercentDecodingIsLossless) {
  EXPECT_EQ(percent_decode("a%2Db%2db"), "a-b-b");
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(percent_decode("%C3%B3"), "\xC3\xB3");
  EXPECT_EQ(percent_decode("%FF"), "\xEF\xBF\xBD");  // invalid UTF-8 becomes U+FFFD
}

TEST(Assets, DecompressionChecksTheStoredSize) {
  Table t(Table::Files{{"/a", std::string(100000, 'q') + "end"}});
  auto bytes = decompress(t.assets[0]);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), 100003u);
  EXPECT_TRUE(bytes->ends_with("end"));

  // A wrong uncompressed size alone fails the check, even though the compressed bytes are intact.
  Asset wrong = t.assets[0];
  wrong.size = 10;
  EXPECT_FALSE(decompress(wrong));
  // Halving the compressed length truncates the stream, and the error names the asset key.
  Asset cut = t.assets[0];
  cut.stored /= 2;
  auto e = decompress(cut);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), "Asset `/a` cannot be decompressed");

  // An empty file still round-trips, giving an empty string rather than an error.
  Table empty(Table::Files{{"/e", ""}});
  auto none = decompress(empty.assets[0]);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "");
}

TEST(Assets, ContentTypes) {
  EXPECT_EQ(content_type("/index.html"), "text/html");
  EXPECT_EQ(content_type("/assets/index-x.js"), "text/javascript");  // module scripts need it
  EXPECT_EQ(content_type("/assets/index-x.css"), "text/css");
  EXPECT_EQ(content_type("/assets/logo.png"), "image/png");
  // An extension with no known type gets the generic binary type.
  EXPECT_EQ(content_type("/assets/noext"), "application/octet-stream");
}

// The embedded table of this build: sorted, every entry decompresses to its
// size, the page is there, and the page's hash sources match the scripts it
// loads (a stale build step would break the policy).
TEST(Assets, EmbeddedTableOfThisBuild) {
  auto table = embedded_assets();
  ASSERT_FALSE(table.empty());
  // Each key must be strictly less than the next, which also rules out duplicate keys.
  for (size_t i = 1; i < table.size(); ++i) EXPECT_LT(std::string(table[i - 1].key), std::string(table[i].key));
  for (const auto& a : table) {
    auto bytes = decompress(a);
    ASSERT_TRUE(bytes) << a.key;
    EXPECT_EQ(bytes->size(), a.size);
  }
  const Asset* page = find_exact(table, "/index.html");
  ASSERT_NE(page, nullptr);
  const std::string html = *decompress(*page);
  EXPECT_NE(html.find("<html lang=\"pl\">"), std::string::npos);
  EXPECT_NE(html.find("<div id=\"root\">"), std::string::npos);

  // sodium_init returns a negative value on failure, and it must succeed before crypto_hash_sha256
  // is used.
  ASSERT_EQ(sodium_init() < 0, false);
  const auto hashes = embedded_script_hashes();
  auto it = hashes.pages.find("/index.html");
  ASSERT_NE(it, hashes.pages.end());
  ASSERT_FALSE(it->second.empty());
  // The expected list holds one quoted "'sha256-<base64>'" source per ".js" asset that the page
  // loads through an exact src="<key>" attribute. The list follows table order, which is key
  // order, and actual must equal it element by element.
  std::vector<std::string> expected;
  for (const auto& a : table) {
    if (!std::string_view(a.key).ends_with(".js")) continue;
    if (html.find(std::string("src=\"") + a.key + "\"") == std::string::npos) continue;
    auto js = *decompress(a);
    unsigned char d[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(js.data()), js.size());
    expected.push_back("'sha256-" + base64_encode(std::span<const uint8_t>(d, sizeof d)) + "'");
  }
  std::vector<std::string> actual;
  for (const auto& h : it->second) {
    EXPECT_EQ(h.kind, context::HashKind::script);
    actual.push_back(h.source);
  }
  EXPECT_EQ(actual, expected);
  // Each source is 53 characters: 8 for "'sha256-", 44 for the base64 of a 32-byte digest with one
  // '=' of padding, and 1 for the closing quote.
  for (const auto& s : actual) EXPECT_EQ(s.size(), 8 + 44 + 1u);
}

// The page's sample photograph and the one compare_sample_image writes are the
// same file: the embedded asset decompresses to the program's built-in bytes.
TEST(Assets, ThePageSamplePhotographIsTheProgramOne) {
  // A build without the front end has no sample photograph to compare, so the test is skipped.
  if (embedded_fallback()) GTEST_SKIP() << "built without the front end";
  const Asset* sample = nullptr;
  for (const auto& a : embedded_assets()) {
    const std::string_view key = a.key;
    if (key.starts_with("/assets/preview-sample-") && key.ends_with(".png")) {
      // Exactly one asset may match the prefix and suffix, and a second match fails naming both
      // keys.
      ASSERT_EQ(sample, nullptr) << "two sample photographs: " << sample->key << ", " << key;
      sample = &a;
    }
  }
  ASSERT_NE(sample, nullptr) << "the page has no preview-sample asset";
  auto bytes = decompress(*sample);
  ASSERT_TRUE(bytes) << bytes.error();
  const auto built_in = commands::builtin_sample_photo();
  // Sizes are compared first, so std::equal never reads past the decompressed bytes.
  ASSERT_EQ(bytes->size(), built_in.size());
  EXPECT_TRUE(std::equal(built_in.begin(), built_in.end(), reinterpret_cast<const uint8_t*>(bytes->data())));
}

}  // namespace
}  // namespace quarvel::shell
