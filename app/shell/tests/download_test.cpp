/*
 * Checks three pure helpers for page downloads. The first decides which URLs count as the page's
 * own blob documents. The second turns a suggested name into a single file name. The third builds
 * the JSON outcome reported for a download.
 */
#include "shell/download.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quarvel::shell {
namespace {

TEST(Download, OnlyThePagesOwnDocumentsAreDownloads) {
  struct Case {
    const char* url;
    bool page;
  };
  for (const Case& c : {Case{"blob:quarvel://localhost/4b1c2d3e-0000-4000-8000-000000000000", true},
                        Case{"quarvel://localhost/index.html", false}, Case{"blob:https://example.invalid/4b1c", false},
                        Case{"blob:quarvel://localhost:8080/4b1c", false}, Case{"blob:quarvel://other/4b1c", false},
                        Case{"data:application/json,{}", false}, Case{"", false}})
    EXPECT_EQ(is_page_document_url(c.url), c.page) << c.url;
}

TEST(Download, TheProposedNameIsOneFileNameComponent) {
  struct Case {
    std::string suggested, offered;
  };
  // 254 'a' bytes followed by the two-byte "ł" put the cut inside that character, and the expected
  // name drops it whole rather than keeping half of it.
  const std::string long_name = std::string(254, 'a') + "\xC5\x82" + ".json";  // "ł" across the 255th byte
  // Only the last component survives, whichever slash separates it, and control characters are
  // removed. An empty result, "..", or a trailing slash gives "download".
  for (const Case& c :
       {Case{"quarvel-settings.json", "quarvel-settings.json"}, Case{"../../.bashrc", ".bashrc"},
        Case{"/etc/passwd", "passwd"}, Case{"a\\b\\c.json", "c.json"}, Case{"line\nbreak\t.json", "linebreak.json"},
        Case{"..", "download"}, Case{"dir/", "download"}, Case{"", "download"},
        Case{"zdj\xC4\x99"
             "cia.csv",
             "zdj\xC4\x99"
             "cia.csv"},
        Case{"bad\xFF.json", "bad\xEF\xBF\xBD.json"}, Case{long_name, std::string(254, 'a')}})
    EXPECT_EQ(offered_file_name(c.suggested), c.offered) << c.suggested;
}

TEST(Download, OutcomeNamesTheDocumentAndOnlyAFailureCarriesAnError) {
  const std::string url = "blob:quarvel://localhost/1";
  // The error text is kept only for failed; saved and cancelled report a null error even when one
  // is passed.
  EXPECT_EQ(nlohmann::json::parse(download_outcome(url, DownloadStatus::saved)),
            nlohmann::json({{"url", url}, {"status", "saved"}, {"error", nullptr}}));
  EXPECT_EQ(nlohmann::json::parse(download_outcome(url, DownloadStatus::cancelled, "ignored")),
            nlohmann::json({{"url", url}, {"status", "cancelled"}, {"error", nullptr}}));
  EXPECT_EQ(nlohmann::json::parse(download_outcome(url, DownloadStatus::failed, "No space left on device")),
            nlohmann::json({{"url", url}, {"status", "failed"}, {"error", "No space left on device"}}));
}

}  // namespace
}  // namespace quarvel::shell
