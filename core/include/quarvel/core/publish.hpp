#pragma once
// Output publication: fills a fresh temporary file in the output folder, syncs
// it, and gives it its final name atomically, so an output is never visible
// half-written under that name. The temporary file is unnamed (O_TMPFILE) where
// the file system allows it, so a killed process leaves nothing behind, except
// when killed between the two steps of replacing an existing file; else it is a
// hidden named file. What a killed process left, a later run removes (below).
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "quarvel/base/result.hpp"
#include "quarvel/core/codec.hpp"
#include "quarvel/core/image.hpp"
#include "quarvel/core/pipeline.hpp"

namespace quarvel_core {

// Ready output bytes (lossless recompression) or an image still to be encoded.
using OutputContent = std::variant<Bytes, Image>;

struct Published {
  std::string path;
  uint64_t size = 0;
};

// The collision policy in force: the runtime options' one, or "suffix".
std::string effective_collision(const Pipeline& pipeline);

// Candidate final name n: base + ("-quarvel" without a template) + ("-n" for
// n >= 1) + "." + format.
std::string candidate_name(const std::string& base, const Pipeline& pipeline, std::string_view format, uint32_t n);

// Writes the content into the open temporary file `fd` (named temp_path in the
// pipeline's output folder, or unnamed with temp_path its /proc/self/fd entry),
// syncs it, and publishes it by rename (overwrite; an unnamed file is linked
// straight to a target that does not exist, else under a hidden name first) or
// hard link (every other policy). Never closes fd
// and never removes temp_path: the caller does both. `format` is the pipeline
// name ("png", "jpeg", ...). A search for a free name that finds every name
// taken ends with the "file exists" OS text.
Result<Published> publish_output(int fd, const std::string& temp_path, OutputContent content, const std::string& input,
                                 const Pipeline& pipeline, std::string_view format, const std::string& base);

// The same for an image that stays with the caller (one image, several formats).
Result<Published> publish_image(int fd, const std::string& temp_path, const Image& image, const std::string& input,
                                const Pipeline& pipeline, std::string_view format, const std::string& base);

// The same for bytes already encoded.
Result<Published> publish_bytes(int fd, const std::string& temp_path, std::span<const uint8_t> bytes,
                                const std::string& input, const Pipeline& pipeline, std::string_view format,
                                const std::string& base);

// True for a base name that publication writes: one file name (not empty, "."
// or "..", and without '/', '\\' or NUL).
bool is_output_base(std::string_view base);

// How many temporary names one publication tries: n runs from 0 to this less one.
inline constexpr uint32_t kTempAttempts = 10000;

// Creates the hidden temporary file "." + base + "-quarvel-" + pid + "-" + n +
// ".tmp" in folder, exclusively, trying the next n while the name is taken (at
// most kTempAttempts times, then the "file exists" OS text). Returns the open
// descriptor and its path; other errors are OS texts.
struct TempFile {
  int fd = -1;
  std::string path;
};
Result<TempFile> create_temp(const std::string& folder, const std::string& base);

// True for the path of an unnamed temporary file ("/proc/self/fd/" + fd).
bool is_unnamed_temp(std::string_view temp_path);

// The refusal of a path that holds a NUL character (the system would read it
// cut short and act on another file).
inline constexpr std::string_view kNulInPath = "Path contains a NUL character";

// Hidden temporary files ("." + base + "-quarvel-" + pid + "-" + n + ".tmp")
// whose maker is gone. Every temporary file is locked (an open-file-description
// lock) by its maker from the moment it is made or named: hold_temp_lock takes
// that lock on an open temporary file (false where the file system has none).
// remove_stale_temporaries removes from folder each name of exactly that form
// (the pid in decimal as written and below the system's pid limit, n below
// kTempAttempts, a base that is_output_base accepts) of a regular file with a
// single link, of this user, that no process holds locked and whose pid names no
// live process that started before the file last changed (a pid used again by a
// later process does not keep it); it returns how many it removed.
// remove_stale_temporaries_once does that the first time a process publishes
// into a folder.
bool hold_temp_lock(int fd);
size_t remove_stale_temporaries(const std::string& folder);
void remove_stale_temporaries_once(const std::string& folder);

// True when publication replaces by rename (overwrite) instead of linking.
bool publishes_by_rename(const Pipeline& pipeline);

// Creates the temporary file in the pipeline's output folder (unnamed where
// possible, else create_temp's), hands it to `publish` (publish_output or
// publish_bytes), then closes it and removes the temporary name, so that only
// the final name (if any) remains. An output folder or base name holding a NUL
// is refused with kNulInPath, and a first candidate name (in the pipeline's
// format) longer than the folder's file system allows with the system's text for
// that, both before any temporary file is made.
using TempPublisher = std::function<Result<Published>(int fd, const std::string& temp_path)>;
Result<Published> publish_through_temp(const std::string& base, const Pipeline& pipeline, const TempPublisher& publish);

namespace test_hooks {
// The hard-link call publication uses; tests swap it to play a file system
// without hard links. Returns 0 or sets errno like link(2).
using LinkFunction = int (*)(const char* from, const char* to);
void set_link_function(LinkFunction f);  // nullptr restores link(2)
// false makes every publication use the named temporary file, as on a file
// system without O_TMPFILE; true (the default) restores the unnamed one.
void set_unnamed_temporaries(bool allowed);
// The pid rule of remove_stale_temporaries: whether `pid` names a live process
// that started before a file's last change at `changed_ns` (nanoseconds since
// the epoch), or the rule cannot tell.
bool maker_may_live(int pid, int64_t changed_ns);
}  // namespace test_hooks

}  // namespace quarvel_core
