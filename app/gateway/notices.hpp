#pragma once
// One page of the vendor's notices feed. The records are plain data read from
// the gateway's answer and written back to the front end; nothing in them is
// interpreted here. Keys are snake_case in both directions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quarvel/base/json.hpp"
#include "quarvel/base/result.hpp"

namespace quarvel::gateway {

struct Notification {
  std::string id;
  std::string title;
  std::string body;
  std::string published_at;
  std::string expires_at;
  std::optional<uint32_t> version;
  std::optional<std::string> category;
  std::vector<nlohmann::json> blocks;  // each kept whole, never looked into

  // Reads one notice (object in any key order, or an array of 5 to 8 fields by
  // position). `open_levels`: arrays and objects already open around it; the
  // whole page allows 127 at once.
  static Result<Notification> deserialize(json::TextReader& r, size_t open_levels = 0);
  // Compact JSON, members in declared order, all eight always present.
  void serialize(std::string& out) const;
  void write(json::TextWriter& w) const;
};

struct Notifications {
  std::vector<Notification> items;
  std::string next_cursor;

  // Reads one page (object, or an array of exactly the two fields).
  static Result<Notifications> deserialize(json::TextReader& r);
  // A whole text holding one page; only whitespace may follow it.
  static Result<Notifications> from_text(std::string_view text);
  // {"items":[…],"next_cursor":"…"}
  void serialize(std::string& out) const;
  std::string to_text() const;
};

// The compact JSON text of a notice's blocks as one array, as the writer puts it.
void write_blocks(std::string& out, const std::vector<nlohmann::json>& blocks);

}  // namespace quarvel::gateway
