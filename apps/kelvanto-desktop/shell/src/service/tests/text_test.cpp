/*
 * Checks the text rules around plugin changes: which action and package pairs are passed on or
 * refused, and what detail is shown from a failed run's output.
 */
#include <gtest/gtest.h>

#include "service/plugin_manager.hpp"
#include "service/text.hpp"

namespace kel::service {
namespace {

TEST(PluginRequest, ActionAndPackageRules) {
  struct Case {
    std::string action, package;
    std::string answer;  // the package passed on, or the refusal
  };
  const std::string refused = "plugin package must be one package name or exact source spec";
  // The action is judged first: "Add" with an empty package reports the action. Outer whitespace,
  // including U+3000, is trimmed while inner whitespace refuses; 512 characters pass and 513 do
  // not.
  const Case cases[] = {
      {"add", "left-pad", "left-pad"},
      {"remove", " \t@scope/tool@1.2.3\xe3\x80\x80 ", "@scope/tool@1.2.3"},
      {"Add", "left-pad", "plugin action must be add or remove"},
      {" add", "left-pad", "plugin action must be add or remove"},
      {"Add", "", "plugin action must be add or remove"},
      {"add", "left pad", refused},
      {"add", "left\tpad", refused},
      {"add", "left\xc2\xa0pad", refused},
      {"add", std::string("left\0pad", 8), refused},
      {"add", "left\x01pad", "left\x01pad"},
      {"add", "   ", refused},
      {"add", "--registry=http://evil", refused},
      {"add", std::string(512, 'a'), std::string(512, 'a')},
      {"add", std::string(513, 'a'), refused},
  };
  // One answer column serves both outcomes, as the package or the error text is compared.
  for (const auto& c : cases) {
    auto got = validate_plugin_request(c.action, c.package);
    EXPECT_EQ(got ? *got : got.error(), c.answer) << c.action << "|" << c.package;
  }
}

TEST(PluginRequest, FailureDetailIsTheTrimmedTailOrTheFallback) {
  EXPECT_EQ(plugin_failure_detail(" \n\t ", "QVM rejected the plugin change"), "QVM rejected the plugin change");
  EXPECT_EQ(plugin_failure_detail("\nqvm: no such plugin\n", "x"), "qvm: no such plugin");
  std::string long_text;
  // 3000 one-byte letters and then 2000 three-byte characters: the last 2000 code points are
  // exactly the second part, so a cut counted in bytes would fail.
  for (int i = 0; i < 5000; ++i) long_text += i < 3000 ? "a" : "\xe5\xb2\x9a";
  auto detail = plugin_failure_detail(long_text, "x");
  EXPECT_EQ(utf8_code_points(detail).size(), 2000u);
  EXPECT_EQ(detail, [] { std::string s; for (int i = 0; i < 2000; ++i) s += "\xe5\xb2\x9a"; return s; }());
  EXPECT_EQ(plugin_failure_detail("bad \xff", "x"), "bad \xEF\xBF\xBD");
}

}  // namespace
}  // namespace kel::service
