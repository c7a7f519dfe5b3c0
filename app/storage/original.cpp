/*
 * Builds the JSON record stored as a file row's `original`: the path as given, its last component
 * as the name (converted lossily to UTF-8), its size from stat, and the width and height of the
 * first entry the optional scanner returns.
 */
#include "storage/original.hpp"

#include <sys/stat.h>

#include "quarvel/base/utf8.hpp"

namespace quarvel::storage_detail {

// Walks the '/'-separated parts and keeps the last non-empty one other than ".": "a/b/./" yields
// "a", "b", "." and "", and returns "b"; "x/.." returns "".
std::string last_component(std::string_view path) {
  std::string_view last;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (!part.empty() && part != ".") last = part;
    i = j + 1;
  }
  if (last == "..") return {};
  return std::string(last);
}

uint64_t file_length(const std::string& path) {
  struct stat st {};
  // A NUL would cut the name short and measure another file.
  if (path.find('\0') != std::string::npos) return 0;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_size < 0 ? 0 : static_cast<uint64_t>(st.st_size);
}

nlohmann::json original_of(const std::string& path, const Scanner& scanner) {
  uint64_t width = 0, height = 0;
  if (scanner) {
    try {
      auto entries = scanner({path});
      if (entries && !entries->empty()) {
        width = entries->front().width;
        height = entries->front().height;
      }
    } catch (const std::exception&) {
      // A scan that fails in any way only leaves the dimensions unknown.
    }
  }
  nlohmann::json o = nlohmann::json::object();
  o["height"] = height;
  o["name"] = utf8_lossy(last_component(path));
  o["path"] = path;
  o["size"] = file_length(path);
  o["width"] = width;
  return o;
}

}  // namespace quarvel::storage_detail
