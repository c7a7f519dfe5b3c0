#pragma once
// Path handling by whole components, never by text prefixes: "/a/bc" does not
// lie under "/a/b". Repeated and trailing separators are ignored, an interior
// "." is dropped, a leading "." of a relative path and every ".." are kept.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarvel/base/result.hpp"

namespace quarvel_core::paths {

using quarvel::Result;
using quarvel::Status;

// The components in order; an absolute path starts with the root "/".
std::vector<std::string_view> components(std::string_view path);
// Rebuilds a path from components (the root first when present).
std::string from_components(const std::vector<std::string_view>& parts);

// The path without its last component; nothing for "" and "/". The parent of a
// bare file name is the empty path.
std::optional<std::string> parent(std::string_view path);
// True when every component of base starts path, in order.
bool starts_with(std::string_view path, std::string_view base);
// The components of path after base, or nothing when path does not lie under base.
std::optional<std::vector<std::string_view>> strip_prefix(std::string_view path, std::string_view base);
// True for a component that names a plain entry (not "/", "." or "..").
bool is_plain(std::string_view component);

// dir joined with a relative name; no doubled separator when dir ends with "/".
std::string join(std::string_view dir, std::string_view name);

// The file name (last component when it is a plain name), or nothing.
std::optional<std::string_view> file_name(std::string_view path);
// The file name without its last extension; a name whose only dot is the
// leading one stays whole.
std::optional<std::string_view> file_stem(std::string_view path);

// mkdir -p with the given permission bits (before the umask); an existing folder
// is no error, an existing non-folder is. Errors are OS texts.
Status create_dir_all(const std::string& path, unsigned mode = 0777);
// True when the path names a folder (following symbolic links).
bool is_dir(const std::string& path);
// Absolute path with links, "." and ".." resolved; errors are OS texts.
Result<std::string> canonical(const std::string& path);

}  // namespace quarvel_core::paths
