#pragma once
// Handing a project folder or a web or mail link to the system's default application.
#include <string_view>

#include "kelvanto/core/result.hpp"
#include "kelvanto/core/runtime.hpp"
#include "kelvanto/platform/opener.hpp"

namespace kel::desktop {

inline constexpr std::string_view kChooseExistingDirectory = "Choose an existing directory.";
inline constexpr std::string_view kOnlyWebAndMailLinks = "Only web and mail links can be opened externally";
inline constexpr std::string_view kCouldNotOpenBrowser = "Could not open the default browser";
inline constexpr std::string_view kCouldNotLaunchBrowser = "Could not launch the default browser";

// No space or control character anywhere, an absolute URL by the WHATWG rules with scheme http,
// https or mailto, no credentials, and a host unless it is a mail link.
bool external_url_allowed(std::string_view text);

// An absolute path (the platform's rule) naming an existing folder, opened on this thread.
Status open_project_directory(std::string_view path, platform::Opener& opener);

// The link as the page sent it, opened in a blocking job that this thread waits for.
Status open_external_url(std::string_view url, platform::Opener& opener, Runtime& runtime);

}  // namespace kel::desktop
