#pragma once
// The vendor's notices feed: one page per call, each page checked against
// fixed limits before it is handed on. Nothing is kept between calls.
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "gateway/client.hpp"
#include "gateway/config.hpp"
#include "gateway/notices.hpp"

namespace quarvel::gateway {

inline constexpr size_t kMaxCursorBytes = 512;
inline constexpr size_t kMaxItems = 100;
inline constexpr size_t kMaxTitleBytes = 200;
inline constexpr size_t kMaxBodyBytes = 8000;
inline constexpr size_t kMaxBlocks = 40;
inline constexpr size_t kMaxBlocksBytes = 65536;  // the blocks array as compact JSON

// Where a feed request goes and how its client is made; tests replace both.
struct Gateway {
  std::string_view base = kGatewayBase;
  std::function<Result<std::unique_ptr<Client>>()> make_client = client;
};

// The path of the notices feed on the gateway base.
std::string notifications_path();

// One page of the feed after the cursor `after` (none: the first page).
// Errors are the fixed texts of the gateway client and "Invalid notification
// cursor", "Gateway unavailable", "Invalid notifications".
Result<Notifications> gateway_notifications(std::optional<std::string_view> after, const Gateway& gateway = {});

// The page limits; "Invalid notifications" at the first notice that breaks one.
Status check_limits(const Notifications& page);

}  // namespace quarvel::gateway
