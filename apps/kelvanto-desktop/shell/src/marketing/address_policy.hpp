#pragma once
// Where a platform view may go: https on port 443 to one of the connection's hosts or their
// subdomains, or the blank page. Its navigation, new-window and download decisions.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kelvanto/core/url.hpp"

namespace kel::marketing {

using Domains = std::span<const std::string>;

// A domain entry of a connection in the form hosts are compared in: ASCII lower case, one
// trailing dot dropped. None for an entry that would widen the policy to a whole top-level
// domain or more: empty, a single label ("com", "com."), or an empty label.
std::optional<std::string> normalize_marketing_domain(std::string_view entry);

bool marketing_url_allowed(const url::Url& address, Domains domains);
// The same for an address as text; a text that is no URL is not allowed.
bool marketing_url_allowed(std::string_view address, Domains domains);

// The navigation filter: the policy, plus the Douyin captcha page while the connection names
// the Douyin domain.
bool marketing_navigation_allowed(std::string_view address, Domains domains);

// A requested report download: the folder "Kelvanto-report-{uuid}" made beside the proposed
// path and the destination inside it, or none to cancel.
std::optional<std::filesystem::path> marketing_download_destination(std::string_view address,
                                                                    const std::optional<std::filesystem::path>& proposed,
                                                                    Domains domains);

}  // namespace kel::marketing
