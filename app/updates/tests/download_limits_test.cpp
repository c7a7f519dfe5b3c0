// The package download's bounds, with the production clients against a loopback
// HTTPS server: a package past the size limit, announced or not, and a server
// that drips its body slower than the time limit allows. Each ends with its
// error, and no more than the limit ever reaches the package.
#include <gtest/gtest.h>

#include "gateway/tests/loopback_https.hpp"
#include "updates/tests/support.hpp"
#include "updates/updater.hpp"

namespace quarvel::updates {
namespace {

struct DownloadLimits : ::testing::Test {
  static void SetUpTestSuite() { server_ = new quarvel::testing::LoopbackHttps(root_.path().string()); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_->running()) GTEST_SKIP() << "no python3/openssl for a loopback HTTPS server";
  }

  // The outcome of downloading `path`, and how many bytes were handed on.
  struct Outcome {
    std::string text;
    uint64_t received = 0;
  };
  Outcome get(const std::string& path, size_t limit, long time_limit_ms = kPackageTimeLimitMs) {
    context::App app(std::make_shared<context::AppContext>(context::make_context({})),
                     std::make_shared<testing::Recorder>());
    Transport transport;
    transport.ca_file = server_->ca_file();
    transport.package_time_limit_ms = time_limit_ms;
    UpdaterPlugin plugin = default_plugin(app, transport);
    plugin.max_package_bytes = limit;
    UpdateRecord record;
    record.version = "0.1.3";
    record.download_url = server_->url(path);
    record.pubkey = signer.pubkey();
    record.signature = signer.sign_version("whatever", "0.1.3");
    Outcome out;
    auto r = download(plugin, record, [&](size_t n, std::optional<uint64_t>) { out.received += n; });
    out.text = r ? "downloaded" : r.error();
    return out;
  }

  testing::Signer signer;
  static inline quarvel::testing::TempDir root_;
  static inline quarvel::testing::LoopbackHttps* server_ = nullptr;
};

TEST_F(DownloadLimits, APackagePastTheSizeLimitIsRefused) {
  constexpr size_t kLimit = 1 << 20;
  const std::string too_large = package_too_large_text(kLimit);
  EXPECT_EQ(too_large, "The update package is larger than 1048576 bytes");
  struct Case {
    const char* path;
    std::string text;
  } cases[] = {
      {"/endless/67108864", too_large},       // 64 MiB with no length announced: cut at the limit
      {"/announced/10737418240", too_large},  // 10 GiB announced: refused before any byte
      {"/announced/1048577", too_large},
  };
  for (const auto& c : cases) {
    Outcome o = get(c.path, kLimit);
    EXPECT_EQ(o.text, c.text) << c.path;
    EXPECT_LE(o.received, kLimit) << c.path;
  }
  EXPECT_EQ(get("/announced/10737418240", kLimit).received, 0u);
  // At the limit exactly the package is whole; only its signature fails here.
  Outcome fits = get("/endless/1048576", kLimit);
  EXPECT_EQ(fits.received, kLimit);
  EXPECT_NE(fits.text, too_large);
  EXPECT_EQ(kMaxPackageBytes, size_t(256) << 20);
}

TEST_F(DownloadLimits, ASlowDripEndsAtTheTimeLimit) {
  // Five bytes a second pass the low-speed check; only the total limit ends it.
  Outcome o = get("/drip/100", kMaxPackageBytes, 1000);
  EXPECT_EQ(o.text, kPackageTimedOut);
  EXPECT_LT(o.received, 100u);
}

}  // namespace
}  // namespace quarvel::updates
