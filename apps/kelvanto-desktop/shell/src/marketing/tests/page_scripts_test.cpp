#include "marketing/page_scripts.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kel::marketing {
namespace {

std::string_view script_of(std::string_view platform) {
  for (const PlatformScript& entry : platform_analytics_scripts()) {
    if (entry.platform == platform) return entry.script;
  }
  return {};
}

struct Selection {
  const char* platform;
  std::optional<std::uint32_t> days;
  // Empty: the selection fails with "unsupported".
  std::optional<std::string> argument;
};

class SelectAnalyticsScript : public testing::TestWithParam<Selection> {};

TEST_P(SelectAnalyticsScript, GivesTheScriptOrUnsupported) {
  const Selection& selection = GetParam();
  const auto selected = select_analytics_script(selection.platform, selection.days);
  if (!selection.argument) {
    ASSERT_FALSE(selected.has_value());
    EXPECT_EQ(selected.error(), "unsupported");
    return;
  }
  ASSERT_TRUE(selected.has_value()) << selected.error();
  const std::string script(script_of(selection.platform));
  ASSERT_FALSE(script.empty());
  if (selection.argument->empty()) {
    EXPECT_EQ(*selected, script);
  } else {
    EXPECT_EQ(*selected, "(" + script + ")(" + *selection.argument + ")");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SelectAnalyticsScript,
    testing::Values(
        // Shop platforms take no period: the script unchanged, 7 days only.
        Selection{"taobao", std::nullopt, ""}, Selection{"pinduoduo", 7u, ""}, Selection{"jd", std::nullopt, ""},
        Selection{"jd", 30u, std::nullopt}, Selection{"taobao", 30u, std::nullopt},
        // Creator platforms are called with the days, 7 when none are given.
        Selection{"douyin", std::nullopt, "7"}, Selection{"channels", 30u, "30"}, Selection{"xiaohongshu", 7u, "7"},
        Selection{"douyin", 14u, std::nullopt}, Selection{"channels", 0u, std::nullopt},
        // Keys match exactly.
        Selection{"Douyin", 7u, std::nullopt}, Selection{"weibo", 7u, std::nullopt}, Selection{"", std::nullopt, std::nullopt}));

TEST(PlatformAnalyticsScripts, HoldsSixCompiledScriptsOfTheRightForm) {
  const auto scripts = platform_analytics_scripts();
  ASSERT_EQ(scripts.size(), 6u);
  for (const PlatformScript& entry : scripts) {
    SCOPED_TRACE(std::string(entry.platform));
    // Creator scripts are function expressions the wrapper calls; shop scripts call themselves.
    if (entry.takes_days) {
      EXPECT_TRUE(entry.script.starts_with("(function(days){")) << entry.script.substr(0, 40);
      EXPECT_TRUE(entry.script.ends_with("})"));
    } else {
      EXPECT_TRUE(entry.script.starts_with("(function(){"));
      EXPECT_TRUE(entry.script.ends_with("})()"));
    }
    // Every reader keeps its state in the page's slot; the readiness check keeps none.
    if (entry.platform != "taobao") {
      EXPECT_NE(entry.script.find("__kelvantoAnalyticsSync"), std::string_view::npos);
    }
  }
}

TEST(PageScripts, CaptureAndCleanupTexts) {
  EXPECT_TRUE(explicit_capture_script().starts_with("(function(){"));
  EXPECT_NE(explicit_capture_script().find("columnheader"), std::string_view::npos);
  EXPECT_EQ(analytics_cleanup_script, "delete window.__kelvantoAnalyticsSync; true");
}

}  // namespace
}  // namespace kel::marketing
