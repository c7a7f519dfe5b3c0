#pragma once
// The vendor's addresses and the update signing key. Every part of the program
// that names the vendor's hosts or the key reads them from here.
//
// The hosts are placeholders on the reserved .invalid domain, which never
// resolves, until the vendor's real ones are set. The key is a public minisign
// key (base64 of its two-line file) whose secret half was discarded when it was
// made, so no package can pass its check until the vendor's own key replaces it.
#include <string>
#include <string_view>

namespace quarvel::context {

// The vendor's website: home page, product pages, help and docs, notice pictures.
inline constexpr std::string_view kVendorWebHost = "www.corvantis.invalid";
inline constexpr std::string_view kVendorWebsite = "https://www.corvantis.invalid";
// The vendor's gateway: update checks and the notices feed.
inline constexpr std::string_view kGatewayOrigin = "https://gateway.corvantis.invalid";

// The placeholder key, which nothing can sign for.
inline constexpr std::string_view kPlaceholderUpdaterKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMTU3MTRFOEFCQ0VDRDMyQQpSV1FxMCt5OGlrNXhGVTI0"
    "aCtZbXNwVFUxZ3ZSVEpwQ2JQWVVhM0ZiVjZBY1p5ZDVyaHEvOUN3TQo=";
// The reserved domain of the placeholder hosts.
inline constexpr std::string_view kPlaceholderDomain = ".invalid";

// The key that signs the vendor's packages: the placeholder until the vendor's own is set.
inline constexpr std::string_view kUpdaterPublicKey = kPlaceholderUpdaterKey;

inline constexpr std::string_view kUpdatePathPrefix = "/v1/apps/quarvel/updates/";
inline constexpr std::string_view kUpdatePathPlaceholders = "/{{target}}/{{arch}}/{{current_version}}";

// The update endpoint of a channel, its placeholders left for the updater to fill:
// https://<gateway>/v1/apps/quarvel/updates/<channel>/{{target}}/{{arch}}/{{current_version}}.
// The channel is inserted as given; callers pass only "stable" or "beta".
std::string update_endpoint(std::string_view channel);

}  // namespace quarvel::context
