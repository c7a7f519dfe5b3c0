/*
 * Caches image inspection results as small JSON files in a folder of the current account's under
 * the base temporary folder. An entry's name comes from a hash of the image path, size,
 * modification time and maximum edge, so a changed file gets a new name and misses. Reads accept
 * only regular files owned by the effective user and never follow links. Writes go to a temporary
 * name and are renamed into place. Before a write, the oldest entries by modification time are
 * removed until the new record fits the budget from the preferences. Clearing empties every
 * sibling cache folder under the application-wide analysis gate.
 */
#include "maintenance/cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <variant>

#include "context/app_handle.hpp"
#include "maintenance/analysis_gate.hpp"
#include "maintenance/cache_folder.hpp"
#include "maintenance/file_io.hpp"
#include "preferences/preferences.hpp"
#include "quarvel/base/os_error.hpp"
#include "quarvel/base/utf8.hpp"
#include "quarvel/core/analysis.hpp"
#include "storage/storage.hpp"
#include "worker/fd_io.hpp"

namespace quarvel::maintenance {
namespace {

// Ceiling for every saturating sum and for the budget when the preference is too large to shift.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// Only called with the fixed amounts 13, 16, 17, 21 and 32; an amount of 0 would shift by 64.
uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// Reads n bytes (0 to 8) as little-endian. With n = 0 the result is 0, which the final hash block
// relies on when the length is a multiple of 8.
uint64_t load_le(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= uint64_t(p[i]) << (8 * i);
  return v;
}

// Converts to the unsigned type first, so a negative seconds value is written in two's complement.
// It takes exactly sizeof(T) bytes: 8 for the size and seconds, 4 for the nanoseconds and the
// edge.
template <class T>
void put_le(std::string& out, T value) {
  auto v = static_cast<std::make_unsigned_t<T>>(value);
  for (size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Clamps instead of wrapping. For example, kMax - 5 plus 10 gives kMax.
uint64_t add_sat(uint64_t a, uint64_t b) { return a > kMax - b ? kMax : a + b; }

// The nanosecond part is part of the key, so two writes within the same second still change the
// name.
FileTime mtime_of(const struct stat& st) {
  return {static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<uint32_t>(st.st_mtim.tv_nsec)};
}

// Order: a non-empty tempDirectory preference, then TMPDIR, then /tmp.
std::string base_folder(const nlohmann::json& record) {
  if (auto t = preferences::stored_string(record, "tempDirectory"); t && !t->empty()) return *t;
  // TMPDIR counts whenever it is set, even empty (the folder is then relative).
  if (const char* e = std::getenv("TMPDIR")) return e;
  return "/tmp";
}

// An entry counts only as a plain file of this account's: a missing one, a
// FIFO or device (opened without blocking, so it cannot hold the inspection),
// another account's file left from before the folder was private, or one that
// does not read as a record is a miss.
bool own_plain_file(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_uid == ::geteuid(); }

// Any failure here is a miss, and the caller re-inspects and overwrites. O_NOFOLLOW makes a link
// at the name fail to open. The owner and type are checked on the opened descriptor, so they
// describe the file that is actually read.
std::optional<quarvel_core::ImageDetails> read_entry(const Folder& folder, const std::string& name) {
  Fd fd(::openat(folder.fd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !own_plain_file(st)) return std::nullopt;
  auto text = read_rest(fd.get());
  if (!text) return std::nullopt;
  auto details = quarvel_core::ImageDetails::from_text(*text);
  if (!details) return std::nullopt;
  return std::move(*details);
}

// Written under a temporary name that is no entry, then renamed over the entry,
// so a reader never sees half a record and a planted link is replaced, not followed.
Status write_entry(const Folder& folder, const std::string& name, std::string_view text) {
  // The temporary name starts with '.' and ends in .tmp, so is_entry_name never lists it as an
  // entry.
  const int dir = folder.fd.get();
  const std::string temp = "." + name + "." + std::to_string(::getpid()) + ".tmp";
  int raw = -1;
  // At most two tries. An existing temporary file is removed once and the open is retried. Any
  // other error, or a second EEXIST, ends the loop with raw < 0.
  for (int attempt = 0; attempt < 2; ++attempt) {
    raw = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (raw >= 0 || errno != EEXIST) break;
    ::unlinkat(dir, temp.c_str(), 0);  // left behind by an earlier process of the same id
  }
  if (raw < 0) return fail(last_os_error());
  Fd fd(raw);
  auto written = io::write_all(fd.get(), text);
  // The close is checked because a write error can surface only at close. release() hands the
  // descriptor over, so Fd does not close it a second time.
  if (written && ::close(fd.release()) != 0) written = fail(last_os_error());
  if (written && ::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) written = fail(last_os_error());
  // After any failed step the temporary file is removed, so failures leave no stray files behind.
  if (!written) ::unlinkat(dir, temp.c_str(), 0);
  return written;
}

// The account's folder under the base folder the preferences or the system name.
std::string folder_path(Storage& storage) {
  // The folder name includes the effective uid, so accounts that share a base folder each get
  // their own folder.
  return (std::filesystem::path(base_folder(preferences::read(storage))) / cache_folder_name()).string();
}

// Names that are not entry names are skipped, and so are links, non-regular files and other users'
// files, so they count neither toward the budget nor toward clearing.
Result<std::vector<CacheEntry>> list_entries(const Folder& folder) {
  QV_TRY(names, list_names(folder.fd.get()));
  std::vector<CacheEntry> out;
  for (const auto& name : names) {
    if (!is_entry_name(name)) continue;
    struct stat st;
    if (::fstatat(folder.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !own_plain_file(st)) continue;
    out.push_back({folder.path + "/" + name, static_cast<uint64_t>(st.st_size), mtime_of(st)});
  }
  return out;
}

// The entry's name in its folder, through whose descriptor it is deleted.
std::string name_of(const CacheEntry& entry) { return entry.path.substr(entry.path.rfind('/') + 1); }

}  // namespace

// Each 8-byte word goes through c rounds and the finish through d rounds. cache_key calls it with
// c = 1 and d = 3.
uint64_t siphash(int c, int d, const std::array<uint8_t, 16>& key, std::string_view message) {
  const uint64_t k0 = load_le(key.data(), 8), k1 = load_le(key.data() + 8, 8);
  uint64_t v0 = 0x736f6d6570736575ull ^ k0, v1 = 0x646f72616e646f6dull ^ k1;
  uint64_t v2 = 0x6c7967656e657261ull ^ k0, v3 = 0x7465646279746573ull ^ k1;
  auto round = [&] {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  };
  const auto* p = reinterpret_cast<const uint8_t*>(message.data());
  // whole is n rounded down to a multiple of 8. For n = 11, whole = 8: one full word, then a final
  // block holding 3 bytes.
  const size_t n = message.size(), whole = n & ~size_t(7);
  auto absorb = [&](uint64_t m) {
    v3 ^= m;
    for (int i = 0; i < c; ++i) round();
    v0 ^= m;
  };
  for (size_t i = 0; i < whole; i += 8) absorb(load_le(p + i, 8));
  // The final block carries the leftover bytes plus the low byte of the length in its top byte.
  // For n = 11 that is the 3 bytes OR (11 << 56). For n = 8 it is only 8 << 56.
  absorb(load_le(p + whole, n - whole) | (uint64_t(n & 0xFF) << 56));
  v2 ^= 0xFF;
  for (int i = 0; i < d; ++i) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

// The layout is the path, a 0xFF byte ending it, then fixed-width little-endian fields: size (8
// bytes), seconds (8), nanoseconds (4) and edge (4). A path of p bytes gives p + 25 bytes.
std::string cache_key_bytes(std::string_view path, uint64_t size, FileTime mtime, uint32_t max_edge) {
  std::string out(path);
  out.push_back('\xFF');
  put_le(out, size);
  put_le(out, mtime.sec);
  put_le(out, mtime.nsec);
  put_le(out, max_edge);
  return out;
}

uint64_t cache_key(std::string_view path, uint64_t size, FileTime mtime, uint32_t max_edge) {
  // The key is fixed, so the same inputs give the same name in every process, and another process
  // can find the entry.
  return siphash(1, 3, {}, cache_key_bytes(path, size, mtime, max_edge));
}

// A 64-bit value needs at most 16 lowercase hex digits, with no leading zeros. For example, key
// 0x1f gives "1f.json".
std::string entry_file_name(uint64_t key) {
  char buf[17];
  auto end = std::to_chars(buf, buf + sizeof buf, key, 16).ptr;
  return std::string(buf, end) + ".json";
}

// Accepts names of more than 4 bytes in valid UTF-8 whose stem, after every trailing ".json" is
// stripped, contains only hex digits of either case. For example, "AB12.json" is accepted and
// "x.json" is not.
bool is_entry_name(std::string_view name) {
  if (name.size() <= 4 || !name.ends_with(".json") || !is_valid_utf8(name)) return false;
  while (name.ends_with(".json")) name.remove_suffix(5);
  return std::all_of(name.begin(), name.end(), [](char ch) {
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
  });
}

Status delete_entry(int folder, const std::string& name) {
  if (::unlinkat(folder, name.c_str(), 0) != 0) return fail(last_os_error());
  return {};
}

// The preference is a count of gigabytes, turned into bytes by shifting left 30. For example, 2
// gives 2147483648. Values above kMax >> 30 would overflow the shift and give kMax instead.
uint64_t cache_budget(const nlohmann::json& record) {
  auto gb = preferences::stored_limit(record, "cacheGb");
  if (!gb) return kDefaultCacheBudget;
  return *gb > (kMax >> 30) ? kMax : *gb << 30;
}

// Removes the oldest entries first, and only until the current total plus new_size fits the
// budget. The stable sort keeps listing order among equal times. A failed removal leaves the total
// unchanged. Example: budget 100, sizes 40 (oldest), 50 and 30, new_size 20. The total is 120 and
// 140 > 100, so the 40 goes and the total is 80. Then 80 + 20 = 100 fits. Returns 80.
uint64_t evict(std::vector<CacheEntry> entries, uint64_t budget, uint64_t new_size, const EntryRemover& remove) {
  uint64_t total = 0;
  for (const auto& e : entries) total = add_sat(total, e.size);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const CacheEntry& a, const CacheEntry& b) { return a.mtime < b.mtime; });
  for (const auto& e : entries) {
    if (add_sat(total, new_size) <= budget) break;
    // The min guards against underflow when the total has saturated at kMax.
    if (remove(e)) total -= std::min(total, e.size);
  }
  return total;
}

std::string cache_folder_name() { return std::string(kCacheFolderName) + "-" + std::to_string(::geteuid()); }

Result<std::string> cache_dir(Storage& storage) {
  QV_TRY(folder, usable_folder(folder_path(storage)));
  return std::move(folder.path);
}

Result<std::vector<CacheEntry>> cache_files(Storage& storage) {
  QV_TRY(folder, usable_folder(folder_path(storage)));
  return list_entries(folder);
}

Result<quarvel_core::ImageDetails> cached_inspect(Storage& storage, const std::string& path, uint32_t max_edge,
                                                  const Inspector& inspect, const Deleter& remove) {
  struct stat st;
  // The image is statted before the cache is touched, so a missing image fails at once. Its size
  // and time also feed the key.
  if (::stat(path.c_str(), &st) != 0) return fail(last_os_error());
  // An empty inspector falls back to the core inspection.
  auto run = [&] { return inspect ? inspect(path, max_edge) : quarvel_core::inspect(path, max_edge); };
  const std::string where = folder_path(storage);
  auto folder = usable_folder(where);
  // An unusable folder does not fail the call: the folder error is reported once and the
  // inspection runs without the cache.
  if (!folder) {
    // An inspection without a usable folder goes on uncached.
    note_once("Inspections are not cached, " + where + ": " + folder.error());
    return run();
  }
  const std::string name = entry_file_name(cache_key(path, static_cast<uint64_t>(st.st_size), mtime_of(st), max_edge));
  if (auto hit = read_entry(*folder, name)) return std::move(*hit);

  // A failed inspection returns its error before any listing, eviction or write.
  QV_TRY(details, run());
  const std::string text = details.to_text();
  QV_TRY(entries, list_entries(*folder));
  const uint64_t budget = cache_budget(preferences::read(storage));
  const int dir = folder->fd.get();
  // Eviction runs even when the new record will not be written, so a record larger than the budget
  // still empties the folder.
  evict(std::move(entries), budget, text.size(), [&](const CacheEntry& e) { return remove(dir, name_of(e)); });
  // A failed write fails the whole call, even though details were computed.
  if (text.size() <= budget) QV_CHECK(write_entry(*folder, name, text));
  return details;
}

Result<nlohmann::json> cache_info(Storage& storage) {
  QV_TRY(entries, cache_files(storage));
  uint64_t bytes = 0;
  for (const auto& e : entries) bytes = add_sat(bytes, e.size);
  return nlohmann::json{{"bytes", bytes}, {"items", static_cast<uint64_t>(entries.size())}};
}

Status clear_cache(Storage& storage, const Deleter& remove) {
  // Holds the gate, so a clear does not overlap an analysis. If the gate is poisoned, with() fails
  // and that error is returned. Otherwise the inner status is returned.
  auto done = analysis_gate().with([&](std::monostate&) -> Status {
    // Other processes of the account may work in the folder at the name or in
    // another the cache made beside it, so every one of them is emptied. The
    // folders stay, as another process may be using one.
    const std::string path = folder_path(storage);
    // The folder in use goes first. The first failed listing or removal stops the clear and leaves
    // the remaining folders as they are.
    QV_TRY(in_use, usable_folder(path));
    std::vector<Folder> folders = other_folders(path, in_use);
    folders.insert(folders.begin(), std::move(in_use));
    for (const auto& folder : folders) {
      QV_TRY(entries, list_entries(folder));
      for (const auto& e : entries) QV_CHECK(remove(folder.fd.get(), name_of(e)));
    }
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  return *done;
}

// These overloads take the Storage from the application state and use the default inspector and
// deleter.
Result<std::string> cache_dir(const context::App& app) { return cache_dir(app.state<Storage>()); }
Result<std::vector<CacheEntry>> cache_files(const context::App& app) { return cache_files(app.state<Storage>()); }
Result<quarvel_core::ImageDetails> cached_inspect(const context::App& app, const std::string& path, uint32_t max_edge) {
  return cached_inspect(app.state<Storage>(), path, max_edge);
}
Result<nlohmann::json> cache_info(const context::App& app) { return cache_info(app.state<Storage>()); }
Status clear_cache(const context::App& app) { return clear_cache(app.state<Storage>()); }

}  // namespace quarvel::maintenance
