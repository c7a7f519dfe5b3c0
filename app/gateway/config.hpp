#pragma once
// Where the vendor's gateway lives, fixed when the application is built: the
// vendor's origin from the one place that names the vendor's hosts.
#include <string_view>

#include "context/vendor.hpp"

namespace quarvel::gateway {

// An https origin, optionally with a port and a path prefix; no user
// information, query or fragment (checked on every use).
inline constexpr std::string_view kGatewayBase = context::kGatewayOrigin;

// The product's word in the gateway's paths.
inline constexpr std::string_view kProductWord = "quarvel";

}  // namespace quarvel::gateway
