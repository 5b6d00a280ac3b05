#include "desktop/open_links.hpp"

#include <filesystem>
#include <string>

#include "kelvanto/core/url.hpp"
#include "kelvanto/platform/path_rule.hpp"

namespace kel::desktop {

bool external_url_allowed(std::string_view text) {
  // Bytes of characters above U+007F are all 0x80 or more, so a byte test is a character test.
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7F) return false;
  auto url = kel::url::parse(text);
  if (!url) return false;
  if (url->scheme != "http" && url->scheme != "https" && url->scheme != "mailto") return false;
  if (!url->username.empty() || !url->password.empty()) return false;
  if (url->scheme != "mailto" && (!url->host || url->host->empty())) return false;
  return true;
}

Status open_project_directory(std::string_view path, platform::Opener& opener) {
  std::error_code ec;
  if (!platform::is_absolute_path(path) || !std::filesystem::is_directory(std::filesystem::path(path), ec))
    return fail(std::string(kChooseExistingDirectory));
  return opener.open(std::string(path));
}

Status open_external_url(std::string_view url, platform::Opener& opener, Runtime& runtime) {
  if (!external_url_allowed(url)) return fail(std::string(kOnlyWebAndMailLinks));
  auto job = runtime.spawn_blocking([&opener, text = std::string(url)] { return opener.open(text).has_value(); });
  try {
    if (!job.get()) return fail(std::string(kCouldNotOpenBrowser));
  } catch (...) {
    // The job did not run to its end: it failed inside or the pool dropped it.
    return fail(std::string(kCouldNotLaunchBrowser));
  }
  return {};
}

}  // namespace kel::desktop
