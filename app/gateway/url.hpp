#pragma once
// The part of the WHATWG URL Standard the gateway needs: parsing an absolute
// URL (no base URL) into its components with the standard's serialisation,
// and the application/x-www-form-urlencoded serializer.
//
// Schemes with an authority that the standard treats as special (http, https,
// ws, wss, ftp) are parsed by the standard's rules, hosts included (IPv4 in all
// its number forms, IPv6, percent-decoding, lower-casing). Two narrowings, both
// refusals rather than different answers: a host that is not ASCII after
// percent-decoding is refused (no IDNA mapping here), and input that is not
// UTF-8 is refused. For the file scheme and for other schemes only the
// components are split out; Windows drive letters get no special treatment.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarvel::gateway::url {

struct Url {
  std::string scheme;    // lower case, without the colon
  std::string username;  // percent-encoded, as serialised
  std::string password;
  std::optional<std::string> host;      // serialised: lower case, IPv4 dotted, IPv6 in brackets
  std::optional<uint16_t> port;         // absent when not given or the scheme's default
  std::string path;                     // serialised, "/" at least for special schemes
  std::optional<std::string> query;     // without "?"; present but empty for a bare "?"
  std::optional<std::string> fragment;  // without "#"

  // The standard's serialisation ("href").
  std::string href() const;
};

// nullopt when the standard's parser returns failure.
std::optional<Url> parse(std::string_view input);

// Appends the bytes in application/x-www-form-urlencoded form: ASCII letters,
// digits and *-._ as they are, space as "+", every other byte as %XX.
void form_urlencode(std::string& out, std::string_view bytes);
// name=value pairs joined with "&", each side encoded as above.
std::string form_urlencoded(const std::vector<std::pair<std::string_view, std::string_view>>& pairs);

}  // namespace quarvel::gateway::url
