#pragma once
// The user's application-wide settings: one JSON object stored as the saved value
// "preferences". The front end owns and writes the whole record; the native side
// only validates it before it is stored and reads single keys from it, each time
// afresh, with the defaults of the table below.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quarvel/base/result.hpp"

namespace quarvel {
class Storage;
}

namespace quarvel::preferences {

inline constexpr std::string_view kSavedValueKey = "preferences";

// The longest text preference, in bytes of UTF-8 (the front end counts the same
// figure in UTF-16 code units).
inline constexpr size_t kMaxTextBytes = 4096;

enum class Kind { Version, Switch, Option, Limit, Text };

// One key of the record. Only the members of its kind mean anything.
struct Preference {
  std::string_view key;
  Kind kind;
  bool on = false;                            // Switch: default
  std::string_view text;                      // Option, Text: default
  uint64_t number = 0;                        // Version, Limit: default
  uint64_t min = 0, max = 0;                  // Limit: bounds, both included
  std::span<const std::string_view> options;  // Option: allowed values, in the order the front end shows
  bool output_name = false;                   // Text: must also be a plain file or folder name
};

// The 45 keys in the order of the settings sections (the front end's order).
std::span<const Preference> table();
// The key's entry, or null for a key the record may not hold.
const Preference* find(std::string_view key);
// A key's default as a JSON value; the whole record of defaults.
nlohmann::json default_value(const Preference& p);
nlohmann::json defaults();

// Nothing when the record may be stored, else the text of the first rule it
// breaks; keys are checked in ascending byte order.
Status validate(const nlohmann::json& record);

// The stored record exactly as stored (of any JSON type), or an empty object when
// nothing is stored or the store fails.
nlohmann::json read(Storage& storage);

// Native reads of one key. The raw forms give the stored value only when the
// record is an object holding the key with the kind's JSON type: a bool for a
// switch, any string for an option or a text (its list is not checked), a
// non-negative integer written as digits for a limit (bounds are not checked;
// -0, 5.0 and 1e2 are not limits). Values built in code should use unsigned
// numbers (0u): a signed zero cannot be told apart from a parsed -0.
std::optional<bool> stored_switch(const nlohmann::json& record, std::string_view key);
std::optional<std::string> stored_string(const nlohmann::json& record, std::string_view key);
std::optional<uint64_t> stored_limit(const nlohmann::json& record, std::string_view key);
// The same with the table's default for anything else. Throws std::logic_error
// for a key that is not of the kind asked for (a programming error).
bool read_switch(const nlohmann::json& record, std::string_view key);
std::string read_option(const nlohmann::json& record, std::string_view key);
uint64_t read_limit(const nlohmann::json& record, std::string_view key);
std::string read_text(const nlohmann::json& record, std::string_view key);

}  // namespace quarvel::preferences
