#pragma once
#include <string>
#include <string_view>

namespace quarvel {

// True when the bytes are well-formed UTF-8 (no surrogates, no overlongs).
bool is_valid_utf8(std::string_view bytes);
// Replaces every maximal invalid sequence with U+FFFD, as lossy conversions of
// paths and foreign texts do before they reach a JSON writer.
std::string utf8_lossy(std::string_view bytes);

}  // namespace quarvel
