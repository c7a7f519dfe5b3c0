/*
 * Splits a path on '/' to find its last real component, then maps the text after that component's
 * last dot, lowercased in ASCII, to a decodable format.
 */
#include "analysis/names.hpp"

namespace quarvel_core::analysis {

std::string_view last_component(std::string_view path) {
  std::string_view last;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view c = path.substr(i, j - i);
    // Empty slices from doubled or trailing slashes and "." are skipped, so "a/b/./" yields "b"; a
    // final ".." is kept here and turned empty below.
    if (!c.empty() && c != ".") last = c;
    i = j + 1;
  }
  return last == ".." ? std::string_view() : last;
}

std::optional<std::string_view> extension(std::string_view path) {
  std::string_view name = last_component(path);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::optional<ImageFormat> extension_format(std::string_view path) {
  auto ext = extension(path);
  // No listed name is longer than four characters, so longer ones stop before the copy.
  if (!ext || ext->size() > 4) return std::nullopt;
  std::string e(*ext);
  for (char& c : e)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  if (e == "png" || e == "apng") return ImageFormat::Png;
  if (e == "jpg" || e == "jpeg" || e == "jfif") return ImageFormat::Jpeg;
  if (e == "webp") return ImageFormat::WebP;
  if (e == "tif" || e == "tiff") return ImageFormat::Tiff;
  return std::nullopt;
}

}  // namespace quarvel_core::analysis
