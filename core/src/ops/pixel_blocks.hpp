#pragma once
// Whole pixels moved as fixed-size blocks, whatever the layout: the turns,
// mirrors and the row-by-row turned resize copy pixels this way.
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace quarvel_core::detail {

// One pixel of N bytes: 1..4, 6, 8, 12 or 16, every layout's size.
template <unsigned N>
struct Px {
  uint8_t b[N];
};

// Calls f with std::integral_constant<unsigned, N> for pixels of `bytes` bytes.
template <class F>
decltype(auto) by_pixel_bytes(size_t bytes, F&& f) {
  switch (bytes) {
    case 1:
      return f(std::integral_constant<unsigned, 1>{});
    case 2:
      return f(std::integral_constant<unsigned, 2>{});
    case 3:
      return f(std::integral_constant<unsigned, 3>{});
    case 4:
      return f(std::integral_constant<unsigned, 4>{});
    case 6:
      return f(std::integral_constant<unsigned, 6>{});
    case 8:
      return f(std::integral_constant<unsigned, 8>{});
    case 12:
      return f(std::integral_constant<unsigned, 12>{});
    default:
      return f(std::integral_constant<unsigned, 16>{});
  }
}

}  // namespace quarvel_core::detail
