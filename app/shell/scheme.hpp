#pragma once
// Answers the web view's requests on the application's own scheme from the
// embedded assets: the bytes, the content type, and on HTML pages the content
// security policy with the page's hash sources. Free of the toolkit, so it is
// tested on its own.
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/app_context.hpp"
#include "shell/assets.hpp"

namespace quarvel::shell {

struct SchemeResponse {
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The path of an application URL ("quarvel://localhost/a/b?x#y" -> "/a/b"), or an
// error for any other URL, so nothing but our own origin is answered.
Result<std::string> app_request_path(std::string_view uri);

// `nonce` feeds the page's nonce tokens (tests pass a counter).
Result<SchemeResponse> serve(const context::AppContext& context, std::span<const Asset> table,
                             std::string_view request_path, const MissingAsset& missing = {},
                             const context::NonceSource& nonce = context::random_nonce);

}  // namespace quarvel::shell
