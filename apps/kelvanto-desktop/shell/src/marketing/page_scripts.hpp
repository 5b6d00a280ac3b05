#pragma once
// The scripts the marketing view evaluates inside platform pages: the explicit capture, the
// cleanup of a reader's state, and the analytics script for a platform and a period.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kelvanto/core/result.hpp"

namespace kel::marketing {

// Removes a reader's state from the page once its complete result has been taken.
inline constexpr std::string_view analytics_cleanup_script = "delete window.__kelvantoAnalyticsSync; true";

// Evaluates to the page's address, title, body text and visible data tables.
std::string_view explicit_capture_script();

struct PlatformScript {
  std::string_view platform;
  std::string_view script;
  // Creator platforms take the number of days (7 or 30); shop platforms always read 7 days.
  bool takes_days;
};

// The six platform scripts, keyed as the session holds its platform.
std::span<const PlatformScript> platform_analytics_scripts();

// The text to evaluate for a platform and a number of days (absent counts as 7), or the error
// "unsupported" for an unknown platform key or a number of days the platform does not accept.
Result<std::string> select_analytics_script(std::string_view platform, std::optional<std::uint32_t> days);

}  // namespace kel::marketing
