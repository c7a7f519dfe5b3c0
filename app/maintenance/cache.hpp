#pragma once
// The analysis cache: each inspection result kept as a small JSON file named by a
// hash of the image's path, size, modification time and preview size, in a folder
// under the temporary directory. The folder's total is held within the user's
// budget by deleting the oldest entries when a new one is written.
//
// The folder sits in a shared temporary directory, one per account (its name
// carries the user id), kept private (mode 0700) and refused when another user
// owns it or it is a link: otherwise others could read the previews, plant
// forged results or plant links that a later write would follow. Entries are
// opened and deleted relative to the checked folder and never through a link.
// Where the name is taken by something else (a link, a file, another user's
// folder), a folder beside it that the cache made and marked serves instead
// (cache_folder.hpp). A folder that cannot be used so either leaves inspections
// uncached; it never stops them.
#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quarvel/base/result.hpp"
#include "quarvel/core/records.hpp"

namespace quarvel {
class Storage;
}
namespace quarvel::context {
class App;
}

namespace quarvel::maintenance {

inline constexpr std::string_view kCacheFolderName = "Quarvel-cache";
inline constexpr const char* kCacheSymlink = "Cache directory cannot be a symlink";
inline constexpr const char* kCacheNotPrivate = "Cache directory belongs to another user";
inline constexpr uint64_t kDefaultCacheBudget = 5ull << 30;

// SipHash with c compression and d finalisation rounds over a 128-bit key.
uint64_t siphash(int c, int d, const std::array<uint8_t, 16>& key, std::string_view message);

struct FileTime {
  int64_t sec = 0;
  uint32_t nsec = 0;
  auto operator<=>(const FileTime&) const = default;
};

// The bytes the key hashes: the path as given and 0xFF, the size (u64), the
// modification time (i64 seconds, u32 nanoseconds) and the preview edge (u32),
// numbers little-endian.
std::string cache_key_bytes(std::string_view path, uint64_t size, FileTime mtime, uint32_t max_edge);
// SipHash-1-3 with an all-zero key over those bytes.
uint64_t cache_key(std::string_view path, uint64_t size, FileTime mtime, uint32_t max_edge);
// Lower-case hex without leading zeros, then ".json" (255 gives "ff.json").
std::string entry_file_name(uint64_t key);
// Whether a file name in the folder names an entry: valid UTF-8, longer than four
// bytes, ending in ".json", and hex digits only once every trailing ".json" is gone.
bool is_entry_name(std::string_view name);

struct CacheEntry {
  std::string path;
  uint64_t size = 0;
  FileTime mtime;
  bool operator==(const CacheEntry&) const = default;
};

// Deletes one entry by its name in its folder, through the folder's descriptor
// that was checked, never through a path again; replaced in tests.
using Deleter = std::function<Status(int folder, const std::string& name)>;
Status delete_entry(int folder, const std::string& name);
// Deletes one listed entry, as eviction goes.
using EntryRemover = std::function<Status(const CacheEntry& entry)>;
// Inspects one image; the engine's inspection unless a test hands in another.
using Inspector = std::function<Result<quarvel_core::ImageDetails>(const std::string& path, uint32_t max_edge)>;

// The budget in bytes: `cacheGb` GiB when stored as a limit (saturating), else 5 GiB.
uint64_t cache_budget(const nlohmann::json& record);

// Deletes the oldest entries (stable by time) until `total + new_size` fits the
// budget; a failed deletion is skipped. Returns the total left.
uint64_t evict(std::vector<CacheEntry> entries, uint64_t budget, uint64_t new_size, const EntryRemover& remove);

// "Quarvel-cache-<uid>": the folder's name for the account this process runs as.
std::string cache_folder_name();

// The cache folder (or the one beside it), created when missing.
Result<std::string> cache_dir(Storage& storage);
// The folder's entries in listing order.
Result<std::vector<CacheEntry>> cache_files(Storage& storage);
// The image's details from its entry, or from the inspector, then stored. When
// no folder can be used safely the inspector answers alone (logged once per
// process). The caller holds the analysis gate.
Result<quarvel_core::ImageDetails> cached_inspect(Storage& storage, const std::string& path, uint32_t max_edge,
                                                  const Inspector& inspect = {}, const Deleter& remove = delete_entry);
// {"bytes": total size, "items": number of entries}.
Result<nlohmann::json> cache_info(Storage& storage);
// Deletes every entry of every folder of the cache's (the one in use, the one at
// the name and the marked ones beside it) under the analysis gate; the first
// failed deletion ends it. The folders stay.
Status clear_cache(Storage& storage, const Deleter& remove = delete_entry);

// The command bodies, over the application's managed Storage.
Result<std::string> cache_dir(const context::App& app);
Result<std::vector<CacheEntry>> cache_files(const context::App& app);
Result<quarvel_core::ImageDetails> cached_inspect(const context::App& app, const std::string& path, uint32_t max_edge);
Result<nlohmann::json> cache_info(const context::App& app);
Status clear_cache(const context::App& app);

}  // namespace quarvel::maintenance
