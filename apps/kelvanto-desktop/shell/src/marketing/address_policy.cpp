/*
 * Decides which addresses a platform page may open or navigate to, and where a report download
 * lands. The text forms parse first and refuse what does not parse, then scheme, port, credentials
 * and host are held against the connection's domains. That list is compared bytewise, so it has to
 * be in the form normalize_marketing_domain yields. Downloads add checks on the file name and
 * create a folder on disk.
 */
#include "marketing/address_policy.hpp"

#include <system_error>

#include "kelvanto/core/random.hpp"

namespace kel::marketing {

namespace {

// The Douyin domain that switches the captcha exception on, and the captcha page's host.
constexpr std::string_view kDouyinDomain = "douyin.com";
constexpr std::string_view kCaptchaHost = "rmc.bytedance.com";
constexpr std::string_view kCaptchaPath = "/verifycenter/captcha/v2";

// A true result also guarantees a host, which callers dereference right after.
bool https_443_without_credentials(const url::Url& u) {
  // The parser drops a default port, so any port left is not 443.
  return u.scheme == "https" && u.username.empty() && u.password.empty() && !u.port && u.host.has_value();
}

bool host_in(std::string_view host, Domains domains) {
  for (const auto& d : domains) {
    if (host == d) return true;
    if (host.size() > d.size() && host.ends_with(d) && host[host.size() - d.size() - 1] == '.') return true;
  }
  return false;
}

std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

}  // namespace

std::optional<std::string> normalize_marketing_domain(std::string_view entry) {
  if (entry.ends_with('.')) entry.remove_suffix(1);
  std::string lowered = ascii_lower(std::string(entry));
  std::size_t labels = 0;
  std::size_t start = 0;
  // Counts labels between dots: "Douyin.com." arrives here as "douyin.com" and gives two, while
  // "a..com" stops at its empty second label.
  for (;;) {
    const auto dot = lowered.find('.', start);
    const auto end = dot == std::string::npos ? lowered.size() : dot;
    if (end == start) return std::nullopt;
    ++labels;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (labels < 2) return std::nullopt;
  return lowered;
}

bool marketing_url_allowed(const url::Url& address, Domains domains) {
  if (address.href() == "about:blank") return true;
  return https_443_without_credentials(address) && host_in(*address.host, domains);
}

bool marketing_url_allowed(std::string_view address, Domains domains) {
  auto parsed = url::parse(address);
  return parsed && marketing_url_allowed(*parsed, domains);
}

bool marketing_navigation_allowed(std::string_view address, Domains domains) {
  auto parsed = url::parse(address);
  if (!parsed) return false;
  if (marketing_url_allowed(*parsed, domains)) return true;
  bool douyin = false;
  for (const auto& d : domains) douyin = douyin || d == kDouyinDomain;
  return douyin && https_443_without_credentials(*parsed) && *parsed->host == kCaptchaHost &&
         parsed->pathname() == kCaptchaPath;
}

std::optional<std::filesystem::path> marketing_download_destination(std::string_view address,
                                                                    const std::optional<std::filesystem::path>& proposed,
                                                                    Domains domains) {
  auto parsed = url::parse(address);
  if (!parsed) return std::nullopt;
  if (parsed->scheme == "blob") {
    parsed = url::parse(address.substr(address.find(':') + 1));
    if (!parsed) return std::nullopt;
  }
  if (!proposed) return std::nullopt;
  const std::string extension = proposed->extension().string();
  const std::string lowered = ascii_lower(extension.empty() ? "" : extension.substr(1));
  if (lowered != "xlsx" && lowered != "csv") return std::nullopt;
  // The separate scheme test is needed because marketing_url_allowed also accepts about:blank.
  if (parsed->scheme != "https" || !marketing_url_allowed(*parsed, domains)) return std::nullopt;
  if (!proposed->has_filename() || !proposed->has_parent_path()) return std::nullopt;
  auto id = uuid_v4();
  if (!id) return std::nullopt;
  const std::filesystem::path folder = proposed->parent_path() / ("Kelvanto-report-" + uuid_hyphenated(*id));
  std::error_code ec;
  // create_directory answers false without an error when the folder exists, so only a newly made
  // one counts. The checks above run first, so an address or file type they refuse leaves no
  // folder behind.
  if (!std::filesystem::create_directory(folder, ec) || ec) return std::nullopt;
  return folder / proposed->filename();
}

}  // namespace kel::marketing
