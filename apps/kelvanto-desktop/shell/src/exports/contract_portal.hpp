#pragma once
// The contract portal: its entry record, the policy made from it (the address to open and the
// origins the window may show and download from), and the window, which holds remote pages
// only: no bridge, no page globals, no app scheme, no new windows.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kelvanto/core/json.hpp"
#include "kelvanto/core/result.hpp"
#include "kelvanto/core/url.hpp"
#include "kelvanto/framework/framework.hpp"

namespace kel::exports {

inline constexpr std::string_view kContractPortalLabel = "contract-portal";
inline constexpr std::string_view kContractPortalTitle = "kelvanto-qvm · Contract Management";

inline constexpr std::string_view kPortalUnsupported = "Unsupported contract portal policy";
inline constexpr std::string_view kPortalInvalidUrl = "Invalid contract portal URL";
inline constexpr std::string_view kPortalScheme = "Contract portal URL must use http:// or https://";
inline constexpr std::string_view kPortalCredentials = "Contract portal URL must not contain credentials";
inline constexpr std::string_view kPortalPlainHttp = "Plain HTTP contract portals must use a private or loopback IP address";
inline constexpr std::string_view kPortalTooManyOrigins = "Contract portal policy has too many allowed origins";
inline constexpr std::string_view kPortalInvalidOrigin = "Invalid contract portal allowed origin";
inline constexpr std::string_view kPortalOriginPath = "Contract portal allowed origins must not contain paths or queries";

struct ContractPortalEntry {
  std::uint16_t schema_version = 0;
  std::string kind;
  std::string url;
  std::vector<std::string> allowed_origins;
  std::string auth_mode;
};

using OriginSet = std::set<std::string>;

struct PortalPolicy {
  url::Url url;
  OriginSet allowed_origins;
};

// From a JSON object (unknown keys ignored) or an array of the five fields in order.
Result<ContractPortalEntry> decode_contract_portal_entry(const json::Node& node);

// scheme://host[:port] of an http(s) URL.
std::string origin_text(const url::Url& url);
bool is_private_or_loopback_host(std::string_view host);
Result<std::string> check_portal_url(const url::Url& url, bool origin_only);
Result<PortalPolicy> resolve_portal_policy(const ContractPortalEntry& entry);

// http(s) by origin; blob: by the origin of the URL inside it; nothing else.
bool portal_origin_allowed(std::string_view url, const OriginSet& allowed);

// The window's hooks, each owning its copy of the set.
fw::NavigationDecision portal_navigation_filter(const OriginSet& allowed, const std::string& url);
bool portal_download_filter(const OriginSet& allowed, const fw::DownloadEvent& event);
fw::NewWindowDecision portal_new_window_handler(const std::string& url);

// {opened: true, origin}, or the policy's sentence, or "Could not open contract portal ({})".
Result<json::Json> open_contract_portal(fw::App& app, const ContractPortalEntry& entry);

// Destroys the portal window when there is one; nothing is reported.
void close_contract_portal_window(fw::App& app);

}  // namespace kel::exports
