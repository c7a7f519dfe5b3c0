#pragma once
// Names of paths as the analyses see them: the last component and its extension.
#include <optional>
#include <string>
#include <string_view>

#include "quarvel/core/codec.hpp"

namespace quarvel_core::analysis {

// The last normal component: trailing separators and "." components are
// ignored; empty when there is none ("/", a path ending in "..").
std::string_view last_component(std::string_view path);
// The text after the last dot of the last component; none without a dot, for a
// name whose only dot leads (".png") and for "..". "file." has an empty one.
std::optional<std::string_view> extension(std::string_view path);
// The decodable format the extension names, ASCII case-insensitive.
std::optional<ImageFormat> extension_format(std::string_view path);

}  // namespace quarvel_core::analysis
