/*
 * Builds the content security policy for one HTML page. The configured policy text is parsed into
 * directives. Each nonce token in the page body is replaced with a fresh number, and the resulting
 * nonce sources, plus the build's hash sources, are added to the script-src and style-src
 * directives. The directives are then joined back into policy text.
 */
#include "context/csp.hpp"

#include <sys/random.h>

#include <algorithm>
#include <random>

namespace quarvel::context {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Runs of whitespace collapse, so "  a  b " gives {"a", "b"} and never an empty word.
std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

// Replaces every token in body with a fresh nonce and returns the nonce sources.
std::vector<std::string> replace_nonces(std::string& body, std::string_view token, const NonceSource& nonce) {
  std::vector<std::string> sources;
  std::string out;
  size_t from = 0;
  // Each occurrence calls nonce() once. For example, "x T y T" with draws 12 and 34 becomes "x 12
  // y 34", with sources 'nonce-12' and 'nonce-34'. Searching resumes after the token in `body`,
  // never in the inserted digits.
  for (size_t at = body.find(token); at != std::string::npos; at = body.find(token, from)) {
    const std::string n = std::to_string(nonce());
    out.append(body, from, at - from);
    out += n;
    sources.push_back("'nonce-" + n + "'");
    from = at + token.size();
  }
  // With no token, the body is left as it is and no copy replaces it.
  if (sources.empty()) return sources;
  out.append(body, from);
  body = std::move(out);
  return sources;
}

void extend(std::vector<Directive>& policy, std::string_view name, const std::vector<std::string>& nonces,
            const std::vector<std::string>& hashes) {
  // When there are neither nonces nor hashes, the directive stays as configured: it is not created
  // and gains no 'self'.
  if (nonces.empty() && hashes.empty()) return;
  auto it = std::find_if(policy.begin(), policy.end(), [&](const Directive& d) { return d.name == name; });
  if (it == policy.end()) it = policy.insert(policy.end(), Directive{std::string(name), {}});
  auto& sources = it->sources;
  // 'self' is added at most once. Nonces and hashes are appended without removing duplicates.
  if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) sources.push_back("'self'");
  sources.insert(sources.end(), nonces.begin(), nonces.end());
  sources.insert(sources.end(), hashes.begin(), hashes.end());
}

}  // namespace

std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> out;
  while (!policy.empty()) {
    const size_t semi = policy.find(';');
    auto words = split_words(policy.substr(0, semi));
    // A segment without a following ';' consumes the rest. In "a;;b" the empty middle segment is
    // skipped by the check below.
    policy = semi == std::string_view::npos ? std::string_view() : policy.substr(semi + 1);
    if (words.empty()) continue;
    Directive d{std::move(words.front()), {}};
    // The first word is the directive name, and the remaining words are its sources, in order.
    d.sources.assign(std::make_move_iterator(words.begin() + 1), std::make_move_iterator(words.end()));
    out.push_back(std::move(d));
  }
  return out;
}

std::string join_policy(const std::vector<Directive>& directives) {
  std::string out;
  for (const auto& d : directives) {
    // Joining uses "; " and single spaces, so parsing then joining normalises the configured
    // whitespace.
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) out += " " + s;
  }
  return out;
}

uint64_t random_nonce() {
  uint64_t v = 0;
  // All eight bytes must come from getrandom. Otherwise two random_device draws fill the high and
  // low halves.
  if (getrandom(&v, sizeof v, 0) == sizeof v) return v;
  std::random_device device;
  return (uint64_t(device()) << 32) | device();
}

// The match is case-sensitive: "/index.HTML" gets no policy.
bool wants_policy(std::string_view asset_key) { return asset_key.ends_with(".html"); }

SecuredPage secure_page(std::string_view configured, const ScriptHashes& hashes, std::string_view asset_key,
                        std::string body, const NonceSource& nonce) {
  std::vector<std::string> script_hashes, style_hashes;
  auto add = [&](const std::vector<HashSource>& list) {
    // Global hashes are added before the page's own, so they come first in each directive.
    for (const auto& h : list) (h.kind == HashKind::script ? script_hashes : style_hashes).push_back(h.source);
  };
  add(hashes.global);
  if (auto it = hashes.pages.find(asset_key); it != hashes.pages.end()) add(it->second);

  auto policy = parse_policy(configured);
  // Script tokens are replaced before style tokens, and each side draws its own nonces.
  const auto script_nonces = replace_nonces(body, kScriptNonceToken, nonce);
  extend(policy, "script-src", script_nonces, script_hashes);
  const auto style_nonces = replace_nonces(body, kStyleNonceToken, nonce);
  extend(policy, "style-src", style_nonces, style_hashes);
  return {join_policy(policy), std::move(body)};
}

}  // namespace quarvel::context
