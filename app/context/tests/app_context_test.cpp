#include "context/app_context.hpp"

#include <gtest/gtest.h>

#include "context/vendor.hpp"
#include "quarvel/base/base64.hpp"

namespace quarvel::context {
namespace {

// Values the shell, the updater, the health report and the front end rely on.
TEST(AppContext, IdentityAndPackage) {
  const Config c = config();
  EXPECT_EQ(c.product_name, "Quarvel");
  EXPECT_EQ(c.identifier, "pl.corvantis.quarvel");
  const PackageInfo p = package_info();
  EXPECT_EQ(p.name, "Quarvel");
  // The two forms of the version are one value.
  EXPECT_EQ(p.version.text(), c.version);
  EXPECT_EQ(p.build_package, "quarvel-desktop");
  EXPECT_EQ(p.authors, "");
  EXPECT_EQ(p.description, "");
}

// Its sizes are checked where they act, in the real window (shell_window_e2e_test).
TEST(AppContext, WindowsByLabel) {
  const Config c = config();
  ASSERT_EQ(c.windows.size(), 1u);
  const WindowConfig* w = c.window(kMainWindow);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->label, kMainWindow);
  EXPECT_EQ(c.window("other"), nullptr);
}

TEST(AppContext, ContentSecurityPolicy) {
  EXPECT_EQ(config().csp,
            "default-src 'self'; img-src 'self' blob: data: https://www.corvantis.invalid/media/quarvel/; "
            "style-src 'self' 'unsafe-inline'; connect-src ipc:");
}

TEST(AppContext, UpdaterSection) {
  const Config c = config();
  ASSERT_TRUE(c.updater.has_value());
  const nlohmann::json section = c.plugin_section("updater");
  ASSERT_TRUE(section.is_object());
  EXPECT_EQ(section.size(), 2u);
  EXPECT_EQ(section["endpoints"], nlohmann::json::array({"https://gateway.corvantis.invalid/v1/apps/quarvel/updates/"
                                                         "stable/{{target}}/{{arch}}/{{current_version}}"}));
  EXPECT_EQ(section["pubkey"], std::string(kUpdaterPublicKey));
  EXPECT_TRUE(c.plugin_section("dialog").is_null());
  EXPECT_TRUE(c.plugin_section("log").is_null());

  // The update check asks the same path with the chosen channel in place of stable.
  EXPECT_EQ(update_endpoint("beta"),
            "https://gateway.corvantis.invalid/v1/apps/quarvel/updates/beta/{{target}}/{{arch}}/{{current_version}}");
}

// The key is a minisign public-key file in base64: 113 bytes, 152 characters,
// starting with minisign's untrusted-comment line (39 bytes, so its base64 is a
// whole prefix of the key's).
TEST(AppContext, PublicKeyForm) {
  const std::string_view key = kUpdaterPublicKey;
  EXPECT_EQ(key.size(), 152u);
  EXPECT_TRUE(key.ends_with("o="));  // the file's last byte is a line feed
  EXPECT_TRUE(key.starts_with(base64_encode(std::string_view("untrusted comment: minisign public key "))));
  EXPECT_EQ(key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string_view::npos);
}

TEST(AppContext, DefaultWindowIcon) {
  const Icon icon = default_window_icon();
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  auto px = [&](int x, int y) { return &icon.rgba[(y * 32 + x) * 4]; };
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) EXPECT_EQ(px(x, y)[3], 0) << x << "," << y;
  int violet = 0, white = 0;
  for (int i = 0; i < 32 * 32; ++i) {
    const uint8_t* p = &icon.rgba[i * 4];
    if (p[3] == 0) continue;
    ASSERT_EQ(p[3], 255);
    if (p[0] == 121 && p[1] == 85 && p[2] == 220)
      ++violet;
    else if (p[0] == 255 && p[1] == 255 && p[2] == 255)
      ++white;
    else
      FAIL() << "unexpected colour at " << i;
  }
  EXPECT_GT(violet, white);
  EXPECT_GT(white, 0);
  // The middle column crosses the three outlines: six white runs from top to bottom.
  int runs = 0;
  for (int y = 0; y < 32; ++y)
    if (px(16, y)[0] == 255 && (y == 0 || px(16, y - 1)[0] != 255)) ++runs;
  EXPECT_EQ(runs, 6);
}

TEST(AppContext, MakeContext) {
  ScriptHashes hashes;
  hashes.global.push_back({HashKind::script, "'sha256-x'"});
  const AppContext ctx = make_context(hashes);
  EXPECT_EQ(ctx.permissions, &permissions());
  EXPECT_EQ(ctx.hashes.global.size(), 1u);
  EXPECT_EQ(ctx.config.identifier, kIdentifier);
  EXPECT_EQ(ctx.default_window_icon.rgba.size(), 4096u);
}

}  // namespace
}  // namespace quarvel::context
