#pragma once
// Where the analysis cache keeps its entries. The folder at the cache's name
// serves when it is the account's own; where something else has taken that
// name, a folder beside it serves, one that the cache made itself and marked
// so at its making. Only a folder so marked (and still the account's own, no
// link and private) is ever taken as the cache's beside the name: a folder of
// the user's that merely has a name of that shape is never written into,
// emptied or changed.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarvel/base/result.hpp"

namespace quarvel::maintenance {

// The file that marks a folder beside the name as made by the cache; written
// through the new folder's descriptor right after it is made. Not an entry name.
inline constexpr const char* kCacheMarkName = ".quarvel-cache-folder";
inline constexpr std::string_view kCacheMarkText = "Quarvel analysis cache folder\n";

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// A checked cache folder, held open so that entries are read, made and deleted
// relative to it rather than through its path again.
struct Folder {
  std::string path;
  Fd fd;
};

// The folder this process uses for the cache folder at `path`: the one at the
// name, made when missing; where the name is taken, the marked folder beside it
// that this process chose before while it still passes the checks, else the
// first such by name, else one made and marked now. When none can be used, the
// fault of the one at the name.
Result<Folder> usable_folder(const std::string& path);

// The cache's folders other than `in_use`: the one at the name when it exists
// and passes its checks, and every marked folder beside it that passes them.
std::vector<Folder> other_folders(const std::string& path, const Folder& in_use);

// The names in the folder, in listing order.
Result<std::vector<std::string>> list_names(int folder);

// Logs a warning once per process: every later call would say the same.
void note_once(const std::string& message);

}  // namespace quarvel::maintenance
