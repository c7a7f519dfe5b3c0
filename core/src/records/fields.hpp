/*
 * Overloads that turn each record field type into the matching TextWriter call (put) or an
 * nlohmann::json value (value_of). This lets the field-list macros of the record files call put(w,
 * field) and value_of(field) whatever the field's type. Overload resolution picks the writer from
 * the member's declared type.
 */
#pragma once
// Per-type helpers shared by the record writers: one overload per field type,
// for the compact text writer and for the JSON value.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "quarvel/base/json.hpp"

namespace quarvel_core::fields {

namespace json = quarvel::json;

inline void put(json::TextWriter& w, const std::string& v) { w.string(v); }
inline void put(json::TextWriter& w, const std::optional<std::string>& v) { w.optional_string(v); }
inline void put(json::TextWriter& w, bool v) { w.boolean(v); }
// Every unsigned width goes through u64, and int32_t goes through i64.
inline void put(json::TextWriter& w, uint8_t v) { w.u64(v); }
inline void put(json::TextWriter& w, uint16_t v) { w.u64(v); }
inline void put(json::TextWriter& w, uint32_t v) { w.u64(v); }
inline void put(json::TextWriter& w, uint64_t v) { w.u64(v); }
inline void put(json::TextWriter& w, int32_t v) { w.i64(v); }
inline void put(json::TextWriter& w, float v) { w.f32(v); }
inline void put(json::TextWriter& w, const std::vector<std::string>& v) { w.strings(v); }
// Pairs become nested two-string arrays, for example [["a","b"],["c","d"]].
inline void put(json::TextWriter& w, const std::vector<std::pair<std::string, std::string>>& v) {
  w.begin_array();
  for (const auto& [a, b] : v) {
    w.begin_array();
    w.string(a);
    w.string(b);
    w.end_array();
  }
  w.end_array();
}

inline nlohmann::json value_of(const std::string& v) { return v; }
inline nlohmann::json value_of(bool v) { return v; }
// Widened to 64 bits to match the integers the text writer emits.
inline nlohmann::json value_of(uint8_t v) { return static_cast<uint64_t>(v); }
inline nlohmann::json value_of(uint16_t v) { return static_cast<uint64_t>(v); }
inline nlohmann::json value_of(uint32_t v) { return static_cast<uint64_t>(v); }
inline nlohmann::json value_of(uint64_t v) { return v; }
inline nlohmann::json value_of(int32_t v) { return static_cast<int64_t>(v); }
// Floats are converted through json::f32_value, not by nlohmann's own float conversion.
inline nlohmann::json value_of(float v) { return json::f32_value(v); }
inline nlohmann::json value_of(const std::vector<std::string>& v) {
  nlohmann::json a = nlohmann::json::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}

}  // namespace quarvel_core::fields
