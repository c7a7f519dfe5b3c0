/*
 * Finds, inflates and types the embedded front-end files. find_asset normalises a request path
 * with percent_decode, then probes the key-sorted table through find_exact's binary search,
 * falling back to "/index.html" when nothing matches. decompress inflates the chosen entry's
 * Brotli bytes into a buffer of its recorded size, and content_type picks the response type from
 * the key's extension. The table must stay sorted by key, or lookups miss entries that are
 * present.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "quarvel/base/utf8.hpp"

namespace quarvel::shell {

const Asset* find_exact(std::span<const Asset> table, std::string_view key) {
  // lower_bound only works if the table is sorted by byte-wise string_view order, the same order
  // this comparator uses.
  auto it = std::lower_bound(table.begin(), table.end(), key,
                             [](const Asset& a, std::string_view k) { return std::string_view(a.key) < k; });
  return it != table.end() && std::string_view(it->key) == key ? &*it : nullptr;
}

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string percent_decode(std::string_view path) {
  std::string bytes;
  bytes.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    // A '%' needs two hex digits after it to be decoded: "a%2Fb" becomes "a/b", while "%zz" or a
    // '%' near the end is kept as it stands.
    if (path[i] == '%' && i + 2 < path.size()) {
      int hi = hex_value(path[i + 1]), lo = hex_value(path[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes += char(hi << 4 | lo);
        i += 2;
        continue;
      }
    }
    bytes += path[i];
  }
  // Decoded bytes such as "%FF" can form invalid UTF-8, so the result is made valid before it is
  // used as a key.
  return utf8_lossy(bytes);
}

const Asset* find_asset(std::span<const Asset> table, std::string_view request_path, const MissingAsset& missing) {
  // Only one slash is dropped, so "/docs/" tries "/docs", then "/docs.html", then
  // "/docs/index.html".
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = percent_decode(request_path);
  if (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) path = "index.html";
  const std::string key = "/" + path;
  for (const auto& candidate : {key, key + ".html", key + "/index.html"}) {
    if (const Asset* a = find_exact(table, candidate)) return a;
  }
  // The callback hears about the miss, but the caller still gets the page, or null when the table
  // has no "/index.html".
  if (missing) missing(path);
  return find_exact(table, "/index.html");
}

Result<std::string> decompress(const Asset& asset) {
  // The buffer is exactly the recorded size; n comes back as the number of bytes written, so a
  // stream that decodes short fails the check below.
  std::string out(asset.size, '\0');
  size_t n = out.size();
  // A zero-length buffer pointer must still be valid for the decoder.
  uint8_t dummy = 0;
  auto* dst = out.empty() ? &dummy : reinterpret_cast<uint8_t*>(out.data());
  if (BrotliDecoderDecompress(asset.stored, asset.data, &n, dst) != BROTLI_DECODER_RESULT_SUCCESS || n != asset.size)
    return fail(fmt::format("Asset `{}` cannot be decompressed", asset.key));
  return out;
}

std::string_view content_type(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".gif", "image/gif"},
      {".ico", "image/x-icon"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain"},
  }};
  // The first suffix that matches wins, and matching is case-sensitive: "/logo.PNG" gets
  // application/octet-stream.
  for (const auto& [ext, type] : kTypes)
    if (key.ends_with(ext)) return type;
  return "application/octet-stream";
}

}  // namespace quarvel::shell
