/*
 * Picks the text to evaluate in a platform page from one fixed table of compiled scripts.
 * select_analytics_script looks up the platform, checks the day count against that entry and,
 * where the script takes days, wraps it in a call.
 */
#include "marketing/page_scripts.hpp"

#include <array>

#include "marketing/compiled_scripts.hpp"

namespace kel::marketing {

namespace {

constexpr std::uint32_t default_days = 7;
constexpr std::uint32_t creator_long_days = 30;

// Built on the first call and kept until exit, so spans over it stay valid.
const std::array<PlatformScript, 6>& script_table() {
  static const std::array<PlatformScript, 6> table{{
      {"taobao", compiled::taobao(), false},
      {"pinduoduo", compiled::pinduoduo(), false},
      {"jd", compiled::jd(), false},
      {"channels", compiled::channels(), true},
      {"douyin", compiled::douyin(), true},
      {"xiaohongshu", compiled::xiaohongshu(), true},
  }};
  return table;
}

}  // namespace

std::string_view explicit_capture_script() { return compiled::capture(); }

std::span<const PlatformScript> platform_analytics_scripts() { return script_table(); }

Result<std::string> select_analytics_script(std::string_view platform, std::optional<std::uint32_t> days) {
  const std::uint32_t count = days.value_or(default_days);
  for (const PlatformScript& entry : script_table()) {
    if (entry.platform != platform) continue;
    // Seven days suit every platform, 30 only those with takes_days: "jd" with 30 leaves the loop
    // and ends as "unsupported".
    const bool accepted = count == default_days || (count == creator_long_days && entry.takes_days);
    if (!accepted) break;
    if (!entry.takes_days) return std::string(entry.script);
    std::string text;
    text.reserve(entry.script.size() + 16);
    // For 30 days the text becomes "(script)(30)".
    text.append("(").append(entry.script).append(")(").append(std::to_string(count)).append(")");
    return text;
  }
  return fail("unsupported");
}

}  // namespace kel::marketing
