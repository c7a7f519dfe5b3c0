#pragma once
// Standard base64 (A-Z, a-z, 0-9, +, /) with = padding, as data URLs carry it.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quarvel {

std::string base64_encode(std::span<const uint8_t> bytes);
// Appends to out, so a prefix such as "data:image/png;base64," costs no copy.
void base64_append(std::string& out, std::span<const uint8_t> bytes);
inline std::string base64_encode(std::string_view text) {
  return base64_encode(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace quarvel
