// Format names, recognition from leading bytes or the extension, whole-file reads,
// the memory sink and the decoders' shared limit checks.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>

#include "codec/formats.hpp"
#include "quarvel/base/os_error.hpp"
#include "quarvel/base/utf8.hpp"

namespace quarvel_core {

std::string_view format_record_name(ImageFormat f) {
  switch (f) {
    case ImageFormat::Png:
      return "Png";
    case ImageFormat::Jpeg:
      return "Jpeg";
    case ImageFormat::WebP:
      return "WebP";
    case ImageFormat::Tiff:
      return "Tiff";
  }
  return "Png";
}

std::string_view format_pipeline_name(ImageFormat f) {
  switch (f) {
    case ImageFormat::Png:
      return "png";
    case ImageFormat::Jpeg:
      return "jpeg";
    case ImageFormat::WebP:
      return "webp";
    case ImageFormat::Tiff:
      return "tiff";
  }
  return "png";
}

std::optional<ImageFormat> format_from_pipeline_name(std::string_view name) {
  if (name == "png") return ImageFormat::Png;
  if (name == "jpeg") return ImageFormat::Jpeg;
  if (name == "webp") return ImageFormat::WebP;
  if (name == "tiff") return ImageFormat::Tiff;
  return std::nullopt;
}

namespace {

// Takes the text after the last '/' and then after its last dot, lowercasing ASCII letters only.
// For example "dir/Photo.JPG" gives "jpg", "a.tar.gz" gives "gz", and both ".bashrc" and "name."
// give an empty string.
std::string lower_extension(std::string_view path) {
  size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.find_last_of('.');
  // A leading dot names a hidden file, not an extension.
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return ext;
}

struct ExtName {
  std::string_view ext;
  std::string_view name;
};
// Extensions of formats the engine knows but does not decode.
constexpr std::array<ExtName, 22> kOtherExtensions{{
    {"gif", "Gif"},     {"bmp", "Bmp"},     {"dib", "Bmp"},           {"ico", "Ico"},   {"cur", "Ico"},
    {"qoi", "Qoi"},     {"pbm", "Pnm"},     {"pgm", "Pnm"},           {"ppm", "Pnm"},   {"pnm", "Pnm"},
    {"pam", "Pnm"},     {"ff", "Farbfeld"}, {"farbfeld", "Farbfeld"}, {"dds", "Dds"},   {"hdr", "Hdr"},
    {"exr", "OpenExr"}, {"avif", "Avif"},   {"tga", "Tga"},           {"heic", "Heif"}, {"heif", "Heif"},
    {"jxl", "JpegXl"},  {"psd", "Psd"},
}};

// The length check comes first, so a buffer shorter than at + sig.size() is false rather than read
// past its end.
bool starts(std::span<const uint8_t> b, std::string_view sig, size_t at = 0) {
  return b.size() >= at + sig.size() && std::memcmp(b.data() + at, sig.data(), sig.size()) == 0;
}

}  // namespace

std::optional<ImageFormat> format_from_extension(std::string_view path) {
  std::string ext = lower_extension(path);
  if (ext == "png" || ext == "apng") return ImageFormat::Png;
  if (ext == "jpg" || ext == "jpeg" || ext == "jfif") return ImageFormat::Jpeg;
  if (ext == "webp") return ImageFormat::WebP;
  if (ext == "tif" || ext == "tiff") return ImageFormat::Tiff;
  return std::nullopt;
}

// Leading bytes are tried first, in the order below. The sv literals keep their embedded NUL
// bytes, so "II*\0" compares four bytes. The ftyp checks look at byte 4, after the box size.
Recognised recognise(std::span<const uint8_t> b, std::string_view path) {
  using namespace std::string_view_literals;
  Recognised r;
  if (starts(b, "\x89PNG\r\n\x1a\n"sv))
    r.format = ImageFormat::Png;
  else if (starts(b, "\xff\xd8\xff"sv))
    r.format = ImageFormat::Jpeg;
  else if (starts(b, "RIFF"sv) && starts(b, "WEBP"sv, 8))
    r.format = ImageFormat::WebP;
  else if (starts(b, "II*\0"sv) || starts(b, "MM\0*"sv) || starts(b, "II+\0"sv) || starts(b, "MM\0+"sv))
    r.format = ImageFormat::Tiff;
  else if (starts(b, "GIF87a"sv) || starts(b, "GIF89a"sv))
    r.other = "Gif";
  else if (starts(b, "BM"sv))
    r.other = "Bmp";
  else if (starts(b, "\0\0\1\0"sv) || starts(b, "\0\0\2\0"sv))
    r.other = "Ico";
  else if (starts(b, "qoif"sv))
    r.other = "Qoi";
  else if (b.size() >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7')
    r.other = "Pnm";
  else if (starts(b, "farbfeld"sv))
    r.other = "Farbfeld";
  else if (starts(b, "DDS "sv))
    r.other = "Dds";
  else if (starts(b, "#?RADIANCE"sv) || starts(b, "#?RGBE"sv))
    r.other = "Hdr";
  else if (starts(b, "\x76\x2f\x31\x01"sv))
    r.other = "OpenExr";
  else if (starts(b, "ftypavif"sv, 4) || starts(b, "ftypavis"sv, 4))
    r.other = "Avif";
  else if (starts(b, "ftypheic"sv, 4) || starts(b, "ftypheix"sv, 4) || starts(b, "ftypmif1"sv, 4))
    r.other = "Heif";
  else if (starts(b, "\xff\x0a"sv) || starts(b, "\0\0\0\x0cJXL \r\n\x87\n"sv))
    r.other = "JpegXl";
  else if (starts(b, "8BPS"sv))
    r.other = "Psd";
  // When known() holds after the signature checks, the path is not consulted, so a misnamed file
  // is still recognised by its content.
  if (r.known()) return r;

  if (auto f = format_from_extension(path)) {
    r.format = f;
    return r;
  }
  // No entry in kOtherExtensions is empty, so a path without an extension leaves other unset here.
  std::string ext = lower_extension(path);
  for (const auto& e : kOtherExtensions)
    if (e.ext == ext) r.other = std::string(e.name);
  return r;
}

namespace {

// Repeats pread until n bytes are read or it returns 0 at end of file, retrying on EINTR. A short
// file still returns true, with got below n. Only a read error returns false, and errno is left
// for the caller.
bool pread_all(int fd, uint8_t* dst, size_t n, uint64_t offset, size_t& got) {
  got = 0;
  while (got < n) {
    ssize_t k = ::pread(fd, dst + got, n - got, off_t(offset + got));
    if (k < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (k == 0) break;
    got += size_t(k);
  }
  return true;
}

// The scan lists a name that is not valid UTF-8 with U+FFFD in place of the bad
// bytes, and that text may also be a neighbour's own, valid name or name nothing.
enum class NameReading {
  exact,     // no component is the text of such a neighbour's name
  shared,    // every such component is also an entry's own name
  stand_in,  // some component is only the text of such a neighbour's name
};

NameReading read_name(const std::string& path) {
  if (path.find(codec::kReplacementChar) == std::string::npos) return NameReading::exact;
  NameReading reading = NameReading::exact;
  for (size_t start = 0; start < path.size();) {
    size_t slash = path.find('/', start);
    size_t end = slash == std::string::npos ? path.size() : slash;
    std::string_view part(path.data() + start, end - start);
    if (part.find(codec::kReplacementChar) != std::string_view::npos) {
      std::string folder = start == 0 ? std::string(".") : path.substr(0, start);
      bool own = false, stand_in = false;
      if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d)) {
          std::string_view name = e->d_name;
          // Compared by bytes: a valid name is never taken for a lossy one.
          if (name == part)
            own = true;
          else if (!quarvel::is_valid_utf8(name) && quarvel::utf8_lossy(name) == part)
            stand_in = true;
        }
        ::closedir(d);
      }
      if (stand_in && !own) return NameReading::stand_in;
      if (stand_in) reading = NameReading::shared;
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return reading;
}

// A component that reads only as such a stand-in is refused rather than guessed at.
Status check_exact_name(const std::string& path) {
  if (read_name(path) == NameReading::stand_in) return quarvel::fail(codec::kInexactNameText);
  return {};
}

}  // namespace

namespace codec {

bool name_shared_with_stand_in(const std::string& path) { return read_name(path) == NameReading::shared; }

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

// O_NOFOLLOW makes a final symlink fail with ELOOP, and lstat tells that case apart from other
// ELOOP causes. O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
Result<OpenFile> open_input(const std::string& path) {
  QV_CHECK(check_exact_name(path));
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int e = errno;
    struct stat st {};
    if (e == ELOOP && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return quarvel::fail(kInputLinkText);
    return quarvel::fail(quarvel::os_error_text(e));
  }
  struct stat st {};
  const bool known = ::fstat(fd, &st) == 0;
  // errno is taken straight after fstat, before constructing OpenFile can disturb it.
  const int e = errno;
  // The descriptor goes into OpenFile before the checks below, so its destructor closes it on each
  // failing return. An unknown or non-positive size is recorded as 0.
  OpenFile file(fd, known && st.st_size > 0 ? uint64_t(st.st_size) : 0);
  if (!known) return quarvel::fail(quarvel::os_error_text(e));
  if (S_ISDIR(st.st_mode)) return quarvel::fail(quarvel::os_error_text(EISDIR));
  // FIFOs, devices and sockets are refused here; directories already got EISDIR above.
  if (!S_ISREG(st.st_mode)) return quarvel::fail(kNotRegularText);
  return file;
}

}  // namespace codec

Result<Recognised> recognise_file(const std::string& path) {
  QV_TRY(file, codec::open_input(path));
  // Thirty-two bytes cover the longest signature recognise tests (twelve bytes). A shorter file
  // passes only what it has.
  uint8_t lead[32];
  size_t got = 0;
  if (!pread_all(file.fd(), lead, sizeof lead, 0, got)) return quarvel::fail(quarvel::last_os_error());
  return recognise({lead, got}, path);
}

Result<Bytes> read_file(const std::string& path) {
  QV_TRY(file, codec::open_input(path));
  Bytes out;
  try {
    // The length fstat gave when the file was opened: a file that grows while it
    // is read is not followed without end.
    if (file.size() > SIZE_MAX / 2) return quarvel::fail(quarvel::os_error_text(ENOMEM));
    const size_t size = size_t(file.size());
    // Photographs are megabytes: a fresh buffer faulted in 4 KiB at a time costs
    // more than reading into it.
    out.reserve(size);
    // The advice is given on the reserved capacity before resize touches the pages.
    detail::advise_huge_pages(out.data(), out.capacity());
    out.resize(size);
    size_t got = 0;
    if (!pread_all(file.fd(), out.data(), out.size(), 0, got)) return quarvel::fail(quarvel::last_os_error());
    // A file that shrank since it was opened gives only the bytes actually read.
    out.resize(got);
  } catch (const std::bad_alloc&) {
    return quarvel::fail(quarvel::os_error_text(ENOMEM));
  }
  return out;
}

Result<ImageFormat> decodable_format(const Recognised& r) {
  if (r.format) return *r.format;
  if (!r.other.empty()) return quarvel::fail("The image format " + r.other + " is not supported");
  return quarvel::fail("The image format could not be determined");
}

// pos_ may lie before the end after a seek. At the end, bytes are appended. Otherwise they
// overwrite in place, growing the buffer when they run past it, with any gap zero-filled by
// resize.
void MemorySink::write(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  size_t end = size_t(pos_) + bytes.size();
  if (pos_ == buf_.size()) {
    buf_.insert(buf_.end(), bytes.begin(), bytes.end());
  } else {
    if (end > buf_.size()) buf_.resize(end);
    std::memcpy(buf_.data() + pos_, bytes.data(), bytes.size());
  }
  pos_ = end;
}

namespace codec {

bool SpanReader::read(uint64_t offset, void* dst, size_t n) const {
  // The subtraction form avoids overflow in offset + n. A zero-length read at offset == size
  // succeeds, and memcpy is skipped so dst may be null.
  if (offset > bytes_.size() || bytes_.size() - offset < n) return false;
  if (n) std::memcpy(dst, bytes_.data() + offset, n);
  return true;
}

// Width and height are judged before memory, so an over-wide image reports the size limit even
// when its bytes would also exceed max_alloc. Each limit applies only when set.
Status check_road(uint32_t width, uint32_t height, unsigned __int128 need, const DecodeLimits& limits) {
  if ((limits.max_width && width > *limits.max_width) || (limits.max_height && height > *limits.max_height))
    return quarvel::fail(kSizeLimitText);
  if (limits.max_alloc && need > *limits.max_alloc) return quarvel::fail(kMemoryLimitText);
  return {};
}

Status check_limits(uint32_t width, uint32_t height, uint64_t bytes_per_pixel, const DecodeLimits& limits) {
  // The 128-bit product cannot overflow: width * height is below 2^64 and bytes_per_pixel is below
  // 2^64.
  return check_road(width, height, (unsigned __int128)width * height * bytes_per_pixel, limits);
}

Status check_buffer(unsigned __int128 bytes, const DecodeLimits& limits) {
  // The SIZE_MAX / 2 cap applies even when max_alloc is unset.
  if (bytes > SIZE_MAX / 2 || (limits.max_alloc && bytes > *limits.max_alloc)) return quarvel::fail(kMemoryLimitText);
  return {};
}

Result<Image> allocate(uint32_t width, uint32_t height, PixelLayout layout) {
  // The same cap as check_buffer. A bad_alloc from the Image constructor is reported with the same
  // memory limit text.
  if ((unsigned __int128)width * height * bytes_per_pixel(layout) > SIZE_MAX / 2)
    return quarvel::fail(kMemoryLimitText);
  try {
    return Image(width, height, layout);
  } catch (const std::bad_alloc&) {
    return quarvel::fail(kMemoryLimitText);
  }
}

}  // namespace codec
}  // namespace quarvel_core
