#pragma once
// The WHATWG URL Standard's basic URL parser for absolute URLs (no base URL), enough to check
// links the way browsers read them: special and non-special schemes, credentials, domains
// (international names through IDNA), IPv4 and IPv6 hosts, ports, paths with dot segments,
// opaque paths, query and fragment with their percent-encode sets.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvanto/core/result.hpp"

namespace kel::url {

struct Url {
  std::string scheme;  // lower-cased, without ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialized; none for URLs without an authority
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  bool opaque_path = false;
  std::vector<std::string> path;  // segments; one element holding the whole path when opaque
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool special() const;
  // The href: the URL serializer's output.
  std::string href() const;
  // The pathname as browsers expose it.
  std::string pathname() const;
};

// Parses `input` as an absolute URL; none when the standard's parser answers failure.
std::optional<Url> parse(std::string_view input);
// The same, telling why a text is no URL: "empty host", "invalid international domain name",
// "invalid port number", "invalid IPv4 address", "invalid IPv6 address", "invalid domain
// character" or "relative URL without a base".
Result<Url> parse_explained(std::string_view input);

}  // namespace kel::url
