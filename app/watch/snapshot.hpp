#pragma once
// What a watch folder holds now, and what it has already handled: both are maps
// from path text to a fingerprint of size and modification time.
#include <sys/stat.h>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quarvel/base/result.hpp"
#include "storage/storage.hpp"

namespace quarvel::watch {

// Path text -> fingerprint, keys in byte order. Keys are the folder text as
// given, then the path below it joined with "/", invalid UTF-8 as U+FFFD; where
// such a key is also a file's own valid name, it holds that file's fingerprint.
using FolderSnapshot = std::map<std::string, std::string>;

inline constexpr size_t kSnapshotLimit = 100'000;

// "size:mtime-in-nanoseconds" (both plain decimals), or none for a file whose
// modification time lies before the Unix epoch.
std::optional<std::string> fingerprint(const struct stat& status);

// Whether a file name has one of the image extensions jpg, jpeg, png, webp,
// tif or tiff (any case): the text after its last "." that is not its first
// character.
bool image_name(std::string_view name);

// The image files under `folder`, and with `recursive` under its subfolders
// too; symbolic links inside it are never followed, and no file is opened.
// Never fails: whatever cannot be listed or read is left out. Holds at most
// `limit` entries; it stops at the first image past them and, when
// `over_limit` is given, sets it to true then (images were left out).
FolderSnapshot snapshot(const std::string& folder, bool recursive, size_t limit = kSnapshotLimit,
                        bool* over_limit = nullptr);

// The saved value that holds a folder's handled files: "watchSeen-" + id.
std::string seen_key(std::string_view id);
// A snapshot as a JSON object of path -> fingerprint string.
nlohmann::json seen_value(const FolderSnapshot& seen);
// The map of an object whose members are all strings; anything else gives none.
std::optional<FolderSnapshot> seen_from_value(const nlohmann::json& value);

// A folder's handled files; empty when none are stored, the store fails, or the
// stored value is not an object of strings (so every file counts as new).
FolderSnapshot load_seen(Storage& storage, std::string_view id);
Status store_seen(Storage& storage, std::string_view id, const FolderSnapshot& seen);

}  // namespace quarvel::watch
