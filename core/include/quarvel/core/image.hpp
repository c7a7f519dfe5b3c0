#pragma once
// The in-memory raster every engine step passes by value: tightly packed rows,
// native-endian samples, one of ten layouts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string_view>

namespace quarvel_core {

enum class PixelLayout : uint8_t { L8, La8, Rgb8, Rgba8, L16, La16, Rgb16, Rgba16, Rgb32F, Rgba32F };

constexpr unsigned channels(PixelLayout l) {
  switch (l) {
    case PixelLayout::L8:
    case PixelLayout::L16:
      return 1;
    case PixelLayout::La8:
    case PixelLayout::La16:
      return 2;
    case PixelLayout::Rgb8:
    case PixelLayout::Rgb16:
    case PixelLayout::Rgb32F:
      return 3;
    default:
      return 4;
  }
}
constexpr unsigned bytes_per_sample(PixelLayout l) {
  switch (l) {
    case PixelLayout::L8:
    case PixelLayout::La8:
    case PixelLayout::Rgb8:
    case PixelLayout::Rgba8:
      return 1;
    case PixelLayout::L16:
    case PixelLayout::La16:
    case PixelLayout::Rgb16:
    case PixelLayout::Rgba16:
      return 2;
    default:
      return 4;
  }
}
constexpr unsigned bytes_per_pixel(PixelLayout l) { return channels(l) * bytes_per_sample(l); }
constexpr bool has_alpha(PixelLayout l) { return channels(l) == 2 || channels(l) == 4; }
constexpr bool is_float(PixelLayout l) { return l == PixelLayout::Rgb32F || l == PixelLayout::Rgba32F; }
// "L8", "La8", "Rgb8", "Rgba8", "L16", "La16", "Rgb16", "Rgba16", "Rgb32F", "Rgba32F"
std::string_view layout_name(PixelLayout l);

namespace detail {
// Pixel storage. Large rasters are 2 MiB aligned and advised onto transparent huge
// pages: first touching tens of MB of fresh pages costs more than decoding into
// them. While a PixelReuse lives, freed large rasters are kept for the next ones
// of about the same size. `capacity` receives what release_pixels must be given.
// Throws std::bad_alloc like new.
uint8_t* allocate_pixels(size_t n, size_t& capacity);
void release_pixels(uint8_t* p, size_t capacity) noexcept;
struct FreePixels {
  size_t capacity = 0;
  void operator()(uint8_t* p) const { release_pixels(p, capacity); }
};
// Advises the whole 2 MiB pages inside [p, p + n) onto transparent huge pages,
// for large buffers from elsewhere (file contents) before they are first touched.
void advise_huge_pages(void* p, size_t n) noexcept;
// Bytes of freed rasters currently kept for reuse.
size_t reusable_pixel_bytes();
// Bytes of freed large buffers the calling thread's ThreadBufferReuse keeps,
// and of those it counts as held now.
size_t thread_reusable_bytes();
size_t thread_live_bytes();
// malloc and free for a library's own tables (deflate's), whose large blocks
// then count with the thread's buffers and are kept like them.
void* library_alloc(size_t n) noexcept;
void library_free(void* p) noexcept;
struct ThreadKept;
}  // namespace detail

// Keeps the large rasters freed while it lives, up to `max_bytes` and
// `max_count` rasters in all, for the next rasters of about the same size, and
// hands them all back when the last one ends. A batch of same-sized photographs
// then touches fresh memory only for its first few inputs; faulting in fresh
// zeroed pages for every input costs a new process about a tenth of its time.
// A batch keeps only as many as its running threads can take again: more would
// be memory held for sizes that do not come back.
class PixelReuse {
 public:
  explicit PixelReuse(size_t max_bytes, size_t max_count = SIZE_MAX);
  ~PixelReuse();
  PixelReuse(const PixelReuse&) = delete;
  PixelReuse& operator=(const PixelReuse&) = delete;
};

// Keeps the large buffers (rasters, the lossless optimiser's rows and streams)
// that its own thread frees while it lives, for that thread's next ones, and
// hands them all back when it ends. A lossless batch's buffers come in several
// sizes per input; kept this way, an input faults fresh pages only where it
// needs more than the inputs before it. The thread never holds more large
// buffers, live and kept, than its largest live set so far, so a batch's peak
// stays its largest input's. Made and ended on the thread it serves.
class ThreadBufferReuse {
 public:
  ThreadBufferReuse();
  ~ThreadBufferReuse();
  ThreadBufferReuse(const ThreadBufferReuse&) = delete;
  ThreadBufferReuse& operator=(const ThreadBufferReuse&) = delete;

 private:
  detail::ThreadKept* kept_;
  detail::ThreadKept* outer_;
};

// Counts memory held outside these buffers (a file's contents, an encoded
// output) with the calling thread's large buffers while it lives, so that the
// buffers its ThreadBufferReuse keeps make room for it. Made before that memory
// is allocated; nothing without a ThreadBufferReuse.
class HeldBytes {
 public:
  explicit HeldBytes(size_t bytes);
  ~HeldBytes();
  HeldBytes(const HeldBytes&) = delete;
  HeldBytes& operator=(const HeldBytes&) = delete;

 private:
  size_t counted_ = 0;
};

class Image {
 public:
  Image() = default;
  // Uninitialised pixels: decoders and operations overwrite every byte.
  Image(uint32_t width, uint32_t height, PixelLayout layout)
      : width_(width),
        height_(height),
        layout_(layout),
        size_(size_t(width) * height * quarvel_core::bytes_per_pixel(layout)),
        data_(allocate(size_)) {}
  Image(const Image& o) : Image(o.width_, o.height_, o.layout_) {
    if (size_) std::memcpy(data_.get(), o.data_.get(), size_);
  }
  Image(Image&& o) noexcept = default;
  Image& operator=(const Image& o) {
    if (this != &o) *this = Image(o);
    return *this;
  }
  Image& operator=(Image&& o) noexcept = default;

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  PixelLayout layout() const { return layout_; }
  unsigned channels() const { return quarvel_core::channels(layout_); }
  unsigned bytes_per_pixel() const { return quarvel_core::bytes_per_pixel(layout_); }
  size_t row_bytes() const { return size_t(width_) * bytes_per_pixel(); }
  size_t size_bytes() const { return size_; }
  bool empty() const { return size_ == 0; }

  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  uint8_t* row(uint32_t y) { return data_.get() + y * row_bytes(); }
  const uint8_t* row(uint32_t y) const { return data_.get() + y * row_bytes(); }
  std::span<uint8_t> bytes() { return {data_.get(), size_}; }
  std::span<const uint8_t> bytes() const { return {data_.get(), size_}; }
  // Typed samples: uint8_t, uint16_t or float, matching the layout.
  template <class T>
  T* samples() {
    return reinterpret_cast<T*>(data_.get());
  }
  template <class T>
  const T* samples() const {
    return reinterpret_cast<const T*>(data_.get());
  }

  // An Rgba8 image whose alpha the caller knows to be opaque becomes Rgb8 in
  // its own buffer, packed to the front: a decoder that can only write RGBA
  // needs no second raster. Any other layout stays as it is.
  void drop_opaque_alpha() {
    if (layout_ != PixelLayout::Rgba8) return;
    uint8_t* p = data_.get();
    const size_t n = size_t(width_) * height_;
    // Forward order: each pixel's samples are read before a later write reaches them.
    for (size_t i = 0; i < n; ++i) {
      p[3 * i] = p[4 * i];
      p[3 * i + 1] = p[4 * i + 1];
      p[3 * i + 2] = p[4 * i + 2];
    }
    layout_ = PixelLayout::Rgb8;
    size_ = n * 3;
  }

  bool operator==(const Image& o) const {
    return width_ == o.width_ && height_ == o.height_ && layout_ == o.layout_ &&
           (size_ == 0 || std::memcmp(data_.get(), o.data_.get(), size_) == 0);
  }

 private:
  static std::unique_ptr<uint8_t[], detail::FreePixels> allocate(size_t n) {
    if (n == 0) return {};
    size_t capacity = 0;
    uint8_t* p = detail::allocate_pixels(n, capacity);
    return {p, detail::FreePixels{capacity}};
  }

  uint32_t width_ = 0, height_ = 0;
  PixelLayout layout_ = PixelLayout::Rgba8;
  size_t size_ = 0;
  std::unique_ptr<uint8_t[], detail::FreePixels> data_;
};

}  // namespace quarvel_core
