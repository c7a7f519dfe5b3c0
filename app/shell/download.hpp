#pragma once
// Files the page offers as downloads (an <a download> of an in-memory
// document): which addresses are the page's own documents, the name the save
// dialog proposes, and the outcome the page is told about. The toolkit side
// (desktop.cpp) only asks for the destination and reports.
#include <string>
#include <string_view>

namespace quarvel::shell {

// The event that tells the page how one of its downloads ended.
inline constexpr std::string_view kDownloadEvent = "download-finished";

enum class DownloadStatus { saved, cancelled, failed };

// A `blob:` address whose origin is the application's own page.
bool is_page_document_url(std::string_view url);

// The file name the save dialog proposes: the page's suggestion cut to its
// last path component, without control characters, at most 255 bytes, and
// "download" when nothing usable is left. The page never picks a folder.
std::string offered_file_name(std::string_view suggested);

// The event payload: {"error": text or null, "status": "saved"|"cancelled"|"failed", "url": the document's address}.
std::string download_outcome(std::string_view url, DownloadStatus status, std::string_view error = {});

}  // namespace quarvel::shell
