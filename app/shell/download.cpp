/*
 * Decides which downloads are the page's own blob documents, cleans the suggested file name, and
 * builds the JSON payload for the download-finished event. Any text that reaches the name or
 * payload passes through utf8_lossy first.
 */
#include "shell/download.hpp"

#include <nlohmann/json.hpp>

#include "context/permissions.hpp"
#include "quarvel/base/utf8.hpp"

namespace quarvel::shell {

namespace {
constexpr std::string_view kBlob = "blob:";
constexpr size_t kNameLimit = 255;  // bytes, the common file-system limit
}  // namespace

bool is_page_document_url(std::string_view url) {
  // What follows "blob:" must itself be an application address.
  return url.starts_with(kBlob) && context::is_app_url(url.substr(kBlob.size()));
}

std::string offered_file_name(std::string_view suggested) {
  const std::string text = utf8_lossy(suggested);
  std::string_view name = text;
  // Both separators are cut, so "..\\x\\report.pdf" becomes "report.pdf".
  if (const auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::string out;
  for (unsigned char c : name)
    if (c >= 0x20 && c != 0x7f) out += char(c);
  if (out.size() > kNameLimit) {
    size_t cut = kNameLimit;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    out.resize(cut);
  }
  // An empty name, or one made only of dots and spaces such as "..", becomes "download".
  if (out.find_first_not_of(". ") == std::string::npos) return "download";
  return out;
}

std::string download_outcome(std::string_view url, DownloadStatus status, std::string_view error) {
  const char* word = status == DownloadStatus::saved       ? "saved"
                     : status == DownloadStatus::cancelled ? "cancelled"
                                                           : "failed";
  nlohmann::json payload = {{"url", utf8_lossy(url)}, {"status", word}, {"error", nullptr}};
  // error stays null unless the status is failed.
  if (status == DownloadStatus::failed) payload["error"] = utf8_lossy(error);
  return payload.dump();
}

}  // namespace quarvel::shell
