#pragma once
// The front end embedded in the executable: one Brotli-compressed entry per file,
// keyed by its path in the page's address space, decompressed on every request.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "context/csp.hpp"
#include "quarvel/base/result.hpp"

namespace quarvel::shell {

struct Asset {
  const char* key;  // "/index.html", "/assets/index-abc.js"
  const unsigned char* data;
  size_t stored;  // compressed bytes
  size_t size;    // bytes when decompressed
};

// The table of this build (generated), sorted by key.
std::span<const Asset> embedded_assets();
// The hash sources of the module scripts each embedded page loads.
context::ScriptHashes embedded_script_hashes();
// True when the build had no front end and embeds the built-in stand-in page.
bool embedded_fallback();

const Asset* find_exact(std::span<const Asset> table, std::string_view key);

// Called with the decoded path when a request names no asset.
using MissingAsset = std::function<void(std::string_view path)>;

// The asset for a request path: one trailing "/" removed, percent-decoded
// (invalid sequences become U+FFFD), one leading "/" removed, empty meaning
// index.html; then the key, the key with ".html", the key with "/index.html",
// and finally the page itself. Null only when the table has no page.
const Asset* find_asset(std::span<const Asset> table, std::string_view request_path, const MissingAsset& missing = {});

// Percent-decoding of a path; the result is valid UTF-8.
std::string percent_decode(std::string_view path);

Result<std::string> decompress(const Asset& asset);

// The content type by the key's extension.
std::string_view content_type(std::string_view key);

}  // namespace quarvel::shell
