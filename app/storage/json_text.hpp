#pragma once
// The store's bridge to the project's JSON reader and value writer: stored texts
// become values, values become compact texts with their keys in ascending order.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quarvel/base/result.hpp"

namespace quarvel::storage_json {

// One JSON value from a stored text; the reader's own message on failure.
Result<nlohmann::json> parse(std::string_view text);
// A stored text parsed, or null when it is not valid JSON.
nlohmann::json parse_or_null(std::string_view text);
// Compact text of a value; the writer's own message on failure.
Result<std::string> dump(const nlohmann::json& value);
// A column text as a JSON string. Texts that are not UTF-8 (written by another
// program) are converted lossily, so one odd row never breaks a whole page.
nlohmann::json string_value(std::string text);

}  // namespace quarvel::storage_json
