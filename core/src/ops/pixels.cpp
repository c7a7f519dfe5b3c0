// Raster storage and the reuse of freed large rasters within a batch.
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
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

uint8_t* allocate_pixels(size_t n, size_t& capacity) {
  if (n < kLarge) {
    void* p = std::malloc(n);
    if (!p) throw std::bad_alloc();
    capacity = n;
    return static_cast<uint8_t*>(p);
  }
  const size_t rounded = (n + kHuge - 1) & ~(kHuge - 1);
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
      return k.data;
    }
  }
  void* p = std::aligned_alloc(kHuge, rounded);
  if (!p) throw std::bad_alloc();
  advise_huge_pages(p, rounded);
  capacity = rounded;
  return static_cast<uint8_t*>(p);
}

void release_pixels(uint8_t* p, size_t capacity) noexcept {
  if (!p) return;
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

}  // namespace detail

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
