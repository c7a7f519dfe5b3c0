// Raster storage and the reuse of freed large rasters within a batch.
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "quarvel/core/image.hpp"

namespace quarvel_core {
namespace detail {
namespace {

constexpr size_t kHuge = size_t(2) << 20;
// Below this a raster comes from malloc, whose arenas already reuse memory.
constexpr size_t kLarge = 2 * kHuge;

struct Kept {
  uint8_t* data;
  size_t capacity;
};

struct Reuse {
  std::mutex mutex;
  int scopes = 0;
  size_t max_bytes = 0, bytes = 0;
  size_t max_count = 0;
  std::vector<Kept> kept;
};

Reuse& reuse() {
  static Reuse* r = new Reuse;  // never destroyed: rasters may be freed during exit
  return *r;
}

void free_all(const std::vector<Kept>& list) {
  for (const Kept& k : list) std::free(k.data);
}

}  // namespace

// One thread's kept buffers. `live` counts the large buffers the thread holds
// now, `peak` the most it has held; live and kept together stay within `peak`.
struct ThreadKept {
  std::vector<Kept> kept;  // oldest first
  size_t bytes = 0, live = 0, peak = 0;

  void drop_oldest() {
    bytes -= kept.front().capacity;
    std::free(kept.front().data);
    kept.erase(kept.begin());
  }
  // The smallest kept buffer that fits without wasting more than half.
  uint8_t* take(size_t rounded, size_t& capacity) {
    size_t best = kept.size();
    for (size_t i = 0; i < kept.size(); ++i) {
      size_t c = kept[i].capacity;
      if (c >= rounded && c - rounded <= rounded / 2 && (best == kept.size() || c < kept[best].capacity)) best = i;
    }
    if (best == kept.size()) return nullptr;
    Kept k = kept[best];
    kept.erase(kept.begin() + ptrdiff_t(best));
    bytes -= k.capacity;
    capacity = k.capacity;
    add_live(k.capacity);
    return k.data;
  }
  // Before a fresh buffer: the oldest kept ones go as far as the new one would
  // lift the thread above its peak.
  void make_room(size_t rounded) {
    const size_t bound = std::max(peak, live + rounded);
    while (!kept.empty() && live + bytes + rounded > bound) drop_oldest();
  }
  void add_live(size_t capacity) {
    live += capacity;
    peak = std::max(peak, live);
  }
  bool keep(uint8_t* p, size_t capacity) {
    live -= std::min(live, capacity);  // a buffer from before the scope may come back
    if (live + capacity > peak) return false;
    while (live + bytes + capacity > peak) drop_oldest();
    try {
      kept.push_back({p, capacity});
    } catch (const std::bad_alloc&) {
      return false;
    }
    bytes += capacity;
    return true;
  }
};

namespace {
thread_local ThreadKept* this_thread = nullptr;
}  // namespace

uint8_t* allocate_pixels(size_t n, size_t& capacity) {
  // A thread that keeps its buffers counts every one of 2 MiB or more, so that
  // those it keeps never sit beside uncounted ones of the same order.
  if (n < (this_thread ? kHuge : kLarge)) {
    void* p = std::malloc(n);
    if (!p) throw std::bad_alloc();
    capacity = n;
    return static_cast<uint8_t*>(p);
  }
  const size_t rounded = (n + kHuge - 1) & ~(kHuge - 1);
  ThreadKept* const t = this_thread;
  if (t)
    if (uint8_t* p = t->take(rounded, capacity)) return p;
  if (t) t->make_room(rounded);
  {
    Reuse& r = reuse();
    std::lock_guard lock(r.mutex);
    // The smallest kept buffer that fits without wasting more than a quarter.
    size_t best = r.kept.size();
    for (size_t i = 0; i < r.kept.size(); ++i) {
      size_t c = r.kept[i].capacity;
      if (c >= rounded && c - rounded <= rounded / 4 && (best == r.kept.size() || c < r.kept[best].capacity)) best = i;
    }
    if (best != r.kept.size()) {
      Kept k = r.kept[best];
      r.kept[best] = r.kept.back();
      r.kept.pop_back();
      r.bytes -= k.capacity;
      capacity = k.capacity;
      if (t) t->add_live(k.capacity);
      return k.data;
    }
  }
  void* p = std::aligned_alloc(kHuge, rounded);
  if (!p) throw std::bad_alloc();
  advise_huge_pages(p, rounded);
  capacity = rounded;
  if (t) t->add_live(rounded);
  return static_cast<uint8_t*>(p);
}

void release_pixels(uint8_t* p, size_t capacity) noexcept {
  if (!p) return;
  if (capacity >= kHuge && this_thread && this_thread->keep(p, capacity)) return;
  if (capacity >= kLarge) {
    Reuse& r = reuse();
    std::lock_guard lock(r.mutex);
    if (r.scopes > 0 && capacity <= r.max_bytes && r.max_count > 0) {
      // Oldest out first: a batch whose sizes changed keeps the new ones. Rare
      // enough to free under the lock.
      size_t drop = 0;
      while (r.bytes + capacity > r.max_bytes || r.kept.size() - drop >= r.max_count) {
        r.bytes -= r.kept[drop].capacity;
        std::free(r.kept[drop++].data);
      }
      r.kept.erase(r.kept.begin(), r.kept.begin() + ptrdiff_t(drop));
      try {
        r.kept.push_back({p, capacity});
        r.bytes += capacity;
        return;
      } catch (const std::bad_alloc&) {
      }
    }
  }
  std::free(p);
}

void advise_huge_pages(void* p, size_t n) noexcept {
  auto begin = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~uintptr_t(kHuge - 1);
  auto end = (reinterpret_cast<uintptr_t>(p) + n) & ~uintptr_t(kHuge - 1);
  // Advice only: a kernel without huge pages simply says no.
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

size_t reusable_pixel_bytes() {
  Reuse& r = reuse();
  std::lock_guard lock(r.mutex);
  return r.bytes;
}

size_t thread_reusable_bytes() { return this_thread ? this_thread->bytes : 0; }
size_t thread_live_bytes() { return this_thread ? this_thread->live : 0; }

namespace {
// Before each block: what release_pixels must be given, or 0 for plain malloc.
constexpr size_t kHeader = 16;
}  // namespace

void* library_alloc(size_t n) noexcept {
  if (n > SIZE_MAX - kHeader) return nullptr;
  size_t capacity = 0;
  uint8_t* p;
  if (this_thread && n + kHeader >= kHuge) {
    try {
      p = allocate_pixels(n + kHeader, capacity);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  } else if (!(p = static_cast<uint8_t*>(std::malloc(n + kHeader)))) {
    return nullptr;
  }
  std::memcpy(p, &capacity, sizeof capacity);
  return p + kHeader;
}

void library_free(void* q) noexcept {
  if (!q) return;
  uint8_t* p = static_cast<uint8_t*>(q) - kHeader;
  size_t capacity;
  std::memcpy(&capacity, p, sizeof capacity);
  if (capacity)
    release_pixels(p, capacity);
  else
    std::free(p);
}

}  // namespace detail

HeldBytes::HeldBytes(size_t bytes) {
  detail::ThreadKept* const t = detail::this_thread;
  if (!t || bytes < detail::kHuge) return;
  t->make_room(bytes);
  t->add_live(bytes);
  counted_ = bytes;
}

HeldBytes::~HeldBytes() {
  if (detail::ThreadKept* const t = detail::this_thread) t->live -= std::min(t->live, counted_);
}

ThreadBufferReuse::ThreadBufferReuse()
    : kept_(new detail::ThreadKept), outer_(std::exchange(detail::this_thread, kept_)) {}

ThreadBufferReuse::~ThreadBufferReuse() {
  detail::this_thread = outer_;
  detail::free_all(kept_->kept);
  delete kept_;
}

PixelReuse::PixelReuse(size_t max_bytes, size_t max_count) {
  auto& r = detail::reuse();
  std::lock_guard lock(r.mutex);
  // Nested or concurrent batches share the first one's bounds.
  if (r.scopes++ == 0) {
    r.max_bytes = max_bytes;
    r.max_count = max_count;
  }
}

PixelReuse::~PixelReuse() {
  auto& r = detail::reuse();
  std::vector<detail::Kept> list;
  {
    std::lock_guard lock(r.mutex);
    if (--r.scopes == 0) {
      list.swap(r.kept);
      r.bytes = 0;
    }
  }
  detail::free_all(list);
}

}  // namespace quarvel_core
