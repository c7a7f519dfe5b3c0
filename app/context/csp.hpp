#pragma once
// The content security policy sent with each HTML page of the embedded assets:
// the configured policy plus the page's nonces and hash sources.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::context {

struct Directive {
  std::string name;
  std::vector<std::string> sources;
  bool operator==(const Directive&) const = default;
};

// "a x y; b z" -> {a: x y}, {b: z}; empty directives are dropped.
std::vector<Directive> parse_policy(std::string_view policy);
std::string join_policy(const std::vector<Directive>& directives);

enum class HashKind { script, style };
struct HashSource {
  HashKind kind;
  std::string source;  // the quoted source, e.g. 'sha256-<base64>'
};

// Hash sources for every HTML page, and per page keyed by asset path ("/index.html").
struct ScriptHashes {
  std::vector<HashSource> global;
  std::map<std::string, std::vector<HashSource>, std::less<>> pages;
};

// Tokens a page may carry where a nonce belongs; each occurrence gets a fresh one.
inline constexpr std::string_view kScriptNonceToken = "__QUARVEL_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNonceToken = "__QUARVEL_STYLE_NONCE__";

using NonceSource = std::function<uint64_t()>;
// From the kernel's random source.
uint64_t random_nonce();

// Only HTML assets carry a policy.
bool wants_policy(std::string_view asset_key);

struct SecuredPage {
  std::string policy;
  std::string body;
};

// The policy for one HTML page and its body with nonce tokens replaced. For each
// side (scripts, styles) that has a nonce or a hash, the side's directive gains
// 'self' (unless present), then the nonces, then the hashes; a missing directive
// is created at the end.
SecuredPage secure_page(std::string_view configured, const ScriptHashes& hashes, std::string_view asset_key,
                        std::string body, const NonceSource& nonce = random_nonce);

}  // namespace quarvel::context
