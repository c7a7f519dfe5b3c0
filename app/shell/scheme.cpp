/*
 * The path comes from an application URL and is looked up in the embedded table, then
 * decompressed. Assets that take a policy get a rewritten body with nonce tokens and a
 * Content-Security-Policy header.
 */
#include "shell/scheme.hpp"

#include <fmt/format.h>

#include "context/url.hpp"

namespace quarvel::shell {

Result<std::string> app_request_path(std::string_view uri) {
  auto url = context::parse_url(uri);
  if (!url || !context::is_app_url(uri)) return fail(fmt::format("Not an application URL: {}", uri));
  std::string_view rest = url->rest;
  // The query and fragment are cut off. An empty remainder, such as "" or one starting with "?",
  // answers as "/".
  rest = rest.substr(0, rest.find_first_of("?#"));
  return rest.empty() ? std::string("/") : std::string(rest);
}

Result<SchemeResponse> serve(const context::AppContext& context, std::span<const Asset> table,
                             std::string_view request_path, const MissingAsset& missing,
                             const context::NonceSource& nonce) {
  const Asset* asset = find_asset(table, request_path, missing);
  if (!asset) return fail(fmt::format("Asset `{}` not found", request_path));
  QV_TRY(body, decompress(*asset));
  SchemeResponse r;
  r.content_type = std::string(content_type(asset->key));
  // Other assets are sent as decompressed, with no extra headers.
  if (context::wants_policy(asset->key)) {
    auto page = context::secure_page(context.config.csp, context.hashes, asset->key, std::move(body), nonce);
    r.headers.emplace_back("Content-Security-Policy", std::move(page.policy));
    r.body = std::move(page.body);
  } else {
    r.body = std::move(body);
  }
  return r;
}

}  // namespace quarvel::shell
