#pragma once
// The `original` record of a file row: the input as it was when its job was
// recorded.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "storage/storage.hpp"

namespace quarvel::storage_detail {

// The last component of a path: trailing slashes and "." components do not
// count; "" when the path ends in "..", is the root or has no component.
std::string last_component(std::string_view path);
// The length of the file (links followed), 0 when it cannot be read.
uint64_t file_length(const std::string& path);
// {"height","name","path","size","width"} for one input; the scan gives the
// dimensions (0 when it fails, yields nothing or is not there).
nlohmann::json original_of(const std::string& path, const Scanner& scanner);

}  // namespace quarvel::storage_detail
