#pragma once
// Where the vendor's gateway lives, fixed when the application is built. The
// value is the vendor's address, not a secret; a build sets it with
// -DQUARVEL_GATEWAY_BASE="\"https://…\"". The default names a host that never
// resolves, so a build without it fails every gateway call as unavailable.
#include <string_view>

#ifndef QUARVEL_GATEWAY_BASE
#define QUARVEL_GATEWAY_BASE "https://gateway.quarvel.invalid"
#endif

namespace quarvel::gateway {

// An https origin, optionally with a port and a path prefix; no user
// information, query or fragment (checked on every use).
inline constexpr std::string_view kGatewayBase = QUARVEL_GATEWAY_BASE;

// The product's word in the gateway's paths.
inline constexpr std::string_view kProductWord = "quarvel";

}  // namespace quarvel::gateway
