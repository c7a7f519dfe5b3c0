/*
 * Test doubles that let the updater run without a network or a real installation. Signer produces
 * keys and signatures in the minisign text format, and FakeNet hands out clients that replay
 * scripted Reply values per URL through the updater's ResponseSink. Recorder keeps every emitted
 * event in order. UpdaterApp ties them together: an App with a store in a temporary folder, the
 * Updates state, and an updater whose clients come from FakeNet and whose executable is a scratch
 * file. Tests script replies with offer or offer_nothing, call the updater, then read events,
 * files and saved settings back.
 */
#pragma once
// Test helpers of the updater: a minisign-format signer over libsodium, a fake
// HTTPS client scripted per URL, an event recorder, and an application with
// a store, the update state and a registered updater.
#include <sodium.h>
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "context/app_context.hpp"
#include "context/app_handle.hpp"
#include "quarvel/base/base64.hpp"
#include "storage/tests/fixture.hpp"
#include "updates/updater.hpp"
#include "updates/updates.hpp"

namespace quarvel::updates::testing {

inline std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Signs the way minisign does: key file "Ed" ‖ id ‖ public key; signature
// file alg ‖ id ‖ signature, a trusted comment and the global signature.
class Signer {
 public:
  Signer() {
    // sodium_init returns a negative value only on failure; the keypair and the random 8-byte key
    // id below both need the library initialized.
    if (sodium_init() < 0) throw std::runtime_error("sodium_init");
    crypto_sign_keypair(pk_.data(), sk_.data());
    randombytes_buf(id_.data(), id_.size());
  }
  void set_key_id(const std::array<uint8_t, 8>& id) { id_ = id; }

  std::string pubkey() const {
    std::string raw = "Ed" + str(id_) + str(pk_);
    return base64_encode("untrusted comment: minisign public key\n" + base64_encode(raw) + "\n");
  }

  std::string sign(std::string_view package, std::string_view trusted_comment, bool prehashed = true) const {
    std::vector<uint8_t> message = bytes_of(package);
    // With prehashed, the signed message is the 64-byte BLAKE2b hash of the package
    // (crypto_generichash at its largest output), marked by the "ED" algorithm bytes; otherwise
    // the raw package is signed under "Ed".
    if (prehashed) {
      std::vector<uint8_t> hash(crypto_generichash_BYTES_MAX);
      crypto_generichash(hash.data(), hash.size(), message.data(), message.size(), nullptr, 0);
      message = hash;
    }
    std::array<uint8_t, crypto_sign_BYTES> sig{};
    crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), sk_.data());
    // The global signature covers the package signature followed by the trusted comment, so the
    // comment, and the version inside it, cannot change without the secret key.
    std::string global_message = str(sig) + std::string(trusted_comment);
    std::array<uint8_t, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const uint8_t*>(global_message.data()),
                         global_message.size(), sk_.data());
    std::string file = "untrusted comment: signature from minisign secret key\n" +
                       base64_encode(std::string(prehashed ? "ED" : "Ed") + str(id_) + str(sig)) + "\n" +
                       "trusted comment: " + std::string(trusted_comment) + "\n" + base64_encode(str(global)) + "\n";
    // The whole file text is base64-encoded once more, as the public key file is, so each travels
    // as one string.
    return base64_encode(file);
  }

  std::string sign_version(std::string_view package, std::string_view version) const {
    // The version written into the trusted comment is the one a download is compared with; passing
    // a different one yields a package signed for another version.
    return sign(package, "timestamp:1700000000\tfile:quarvel\tversion:" + std::string(version));
  }

 private:
  template <size_t N>
  static std::string str(const std::array<uint8_t, N>& a) {
    return std::string(reinterpret_cast<const char*>(a.data()), N);
  }
  std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> pk_{};
  std::array<uint8_t, crypto_sign_SECRETKEYBYTES> sk_{};
  std::array<uint8_t, 8> id_{};
};

// One scripted answer.
struct Reply {
  Reply(int s = 200, std::optional<uint64_t> len = {}, std::vector<std::string> parts = {})
      : status(s), length(len), chunks(std::move(parts)) {}
  int status = 200;
  std::optional<uint64_t> length;
  std::vector<std::string> chunks;
  bool fails = false;                       // no response at all
  std::function<void(size_t)> after_chunk;  // runs after chunk i was handed on
};

// Answers by URL; unknown URLs fail like an unreachable host. Records every URL.
struct FakeNet {
  std::map<std::string, Reply> replies;
  std::vector<std::string> urls;

  ClientFactory factory() {
    // Each call makes a new client that refers back to this FakeNet, so the FakeNet must outlive
    // the clients it hands out. Replies changed later are seen by later requests.
    return [this]() -> Result<std::unique_ptr<gateway::Client>> { return std::make_unique<Client>(*this); };
  }

 private:
  struct Client final : gateway::Client {
    explicit Client(FakeNet& n) : net(n) {}
    bool get(const std::string& url, gateway::ResponseSink& sink) override {
      net.urls.push_back(url);
      auto it = net.replies.find(url);
      if (it == net.replies.end() || it->second.fails) return false;
      // The reply is copied before it is played, so an after_chunk hook may rewrite net.replies,
      // even for this URL, without disturbing the transfer in progress.
      Reply r = it->second;
      // A false from the sink ends the request as failed, like a transfer the client aborted.
      if (!sink.head(r.status, r.length)) return false;
      for (size_t i = 0; i < r.chunks.size(); ++i) {
        if (!sink.chunk(r.chunks[i])) return false;
        if (r.after_chunk) r.after_chunk(i);
      }
      return true;
    }
    FakeNet& net;
  };
};

struct Recorder final : context::Events {
  std::vector<std::pair<std::string, std::string>> events;
  Status emit(std::string_view name, std::string_view payload) override {
    events.emplace_back(name, payload);
    return {};
  }
  std::vector<std::string> payloads(std::string_view name) const {
    std::vector<std::string> out;
    // Payloads keep their emission order, so front and back are the first and last events of that
    // name.
    for (const auto& [n, p] : events)
      if (n == name) out.push_back(p);
    return out;
  }
};

inline constexpr const char* kStable =
    "https://gateway.corvantis.invalid/v1/apps/quarvel/updates/stable/linux/x86_64/0.1.2";
inline constexpr const char* kBeta =
    "https://gateway.corvantis.invalid/v1/apps/quarvel/updates/beta/linux/x86_64/0.1.2";
inline constexpr const char* kPackageUrl = "https://downloads.test/quarvel-0.1.3";

// An application whose updater talks to FakeNet and replaces a file in a
// scratch folder in place of the running executable.
struct UpdaterApp {
  explicit UpdaterApp(bool with_updater = true) {
    auto ctx = std::make_shared<context::AppContext>(context::make_context({}));
    if (with_updater)
      ctx->config.updater->pubkey = signer.pubkey();
    else
      ctx->config.updater.reset();
    app = std::make_unique<context::App>(ctx, events, [this] { ++restarts; });
    store = quarvel::testing::open_store(dir.file(kDatabaseFileName));
    app->manage(store);
    app->manage(state);
    // A real file with mode 0755, so an installation can be checked both for replacing the content
    // and for keeping the permissions.
    exe = dir.write("quarvel", "old program");
    ::chmod(exe.c_str(), 0755);
    UpdaterPlugin plugin;
    plugin.current_version = "0.1.2";
    plugin.check_client = net.factory();
    plugin.download_client = net.factory();
    // exe is read at each call, so a test may point it elsewhere before the next check.
    plugin.executable = [this]() -> Result<std::string> { return exe; };
    register_updater(*app, std::move(plugin));
  }

  // The endpoint offers `version` with a package of `package` signed for `signed_for`.
  void offer(const std::string& version, const std::string& package, std::string signed_for = "",
             const char* endpoint = kStable) {
    if (signed_for.empty()) signed_for = version;
    nlohmann::json d{
        {"version", version},
        {"notes", "Fixes"},
        {"pub_date", "2025-03-14T09:05:07.25Z"},
        {"platforms",
         {{"linux-x86_64", {{"url", kPackageUrl}, {"signature", signer.sign_version(package, signed_for)}}}}}};
    net.replies[endpoint] = Reply{200, std::nullopt, {d.dump()}};
    Reply pkg{200, package.size(), {}};
    // The package arrives in 4-byte chunks with its length announced: 26 bytes give chunks of 4,
    // 4, 4, 4, 4, 4 and 2, so seven progress events.
    for (size_t i = 0; i < package.size(); i += 4) pkg.chunks.push_back(package.substr(i, 4));
    net.replies[kPackageUrl] = pkg;
  }
  void offer_nothing(const char* endpoint = kStable) { net.replies[endpoint] = Reply{204}; }

  std::optional<nlohmann::json> saved(const char* key) { return *store->get(key); }
  nlohmann::json status() { return *app_update_status(*state); }
  std::string file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Members are destroyed in reverse order, so app and store close before dir removes the
  // temporary folder.
  quarvel::testing::TempDir dir;
  Signer signer;
  FakeNet net;
  std::shared_ptr<Recorder> events = std::make_shared<Recorder>();
  std::shared_ptr<Updates> state = std::make_shared<Updates>();
  std::shared_ptr<Storage> store;
  std::unique_ptr<context::App> app;
  std::string exe;
  int restarts = 0;
};

}  // namespace quarvel::updates::testing
