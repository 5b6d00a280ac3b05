/*
 * Checks how POSIX locale settings become language names such as zh-CN, first from plain strings
 * and then from the process environment. The environment tests rewrite LC_ALL, LC_MESSAGES, LANG
 * and LANGUAGE for the whole process, so they must not run beside threads that read them. Each of
 * their rows sets or unsets every variable in its table, so no row sees what an earlier one left
 * there.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "kelvanto/platform/locale.hpp"

namespace {

using kel::platform::normalize_posix_locale;

// The encoding and the @ modifier are dropped and case is corrected, so EN_gb gives en-GB. An
// empty region (zh_), a digit in the language (1a_BC) or a hyphen for the underscore gives no
// name.
TEST(UserLocale, PosixValuesBecomeLocaleNames) {
  struct Case {
    const char* value;
    std::optional<std::string> name;
  } cases[] = {
      {"zh_CN.UTF-8", "zh-CN"},
      {"zh_TW", "zh-TW"},
      {"en_US.utf8", "en-US"},
      {"de_DE@euro", "de-DE"},
      {"sr_RS.UTF-8@latin", "sr-RS"},
      {"es_419.UTF-8", "es-419"},
      {"EN_gb", "en-GB"},
      {"ja", "ja"},
      {"C", std::nullopt},
      {"C.UTF-8", std::nullopt},
      {"POSIX", std::nullopt},
      {"", std::nullopt},
      {"zh_", std::nullopt},
      {"1a_BC", std::nullopt},
      {"zh-CN", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_posix_locale(c.value), c.name) << c.value;
}

// An empty value is passed over, so the second row takes de-DE from LC_MESSAGES, but POSIX in
// LC_ALL settles the answer as none even with LANG at zh_CN.UTF-8.
TEST(UserLocale, SystemTakesLcAllThenLcMessagesThenLang) {
  // Created once, before the variables change: the rows pass only if default_locale_name reads the
  // environment at each call.
  auto locale = kel::platform::system_user_locale();
  struct Case {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    std::optional<std::string> name;
  } cases[] = {
      {"zh_CN.UTF-8", "de_DE.UTF-8", "en_US.UTF-8", "zh-CN"},
      {"", "de_DE.UTF-8", "en_US.UTF-8", "de-DE"},
      {nullptr, nullptr, "en_US.UTF-8", "en-US"},
      {nullptr, nullptr, "C", std::nullopt},
      {"POSIX", nullptr, "zh_CN.UTF-8", std::nullopt},
      {nullptr, nullptr, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    for (auto [name, value] : {std::pair{"LC_ALL", c.lc_all}, {"LC_MESSAGES", c.lc_messages}, {"LANG", c.lang}}) {
      if (value) setenv(name, value, 1);
      else unsetenv(name);
    }
    EXPECT_EQ(locale->default_locale_name(), c.name);
  }
}

// The messages locale follows the LANGUAGE entries unless already among them. The list
// zh_CN.UTF-8::C:bad_name_x:zh_CN loses its empty, C and malformed entries and its repeat, leaving
// zh-CN alone.
TEST(UserLocale, LanguagesFollowLanguageListThenMessagesLocale) {
  using Languages = std::vector<std::string>;
  struct Case {
    std::optional<std::string_view> language;
    std::optional<std::string_view> messages;
    Languages languages;
  } cases[] = {
      // A locale the C library may not have installed still names the user's language.
      {std::nullopt, "zh_CN.UTF-8", {"zh-CN"}},
      {"", "zh_CN.UTF-8", {"zh-CN"}},
      {"zh_TW:zh_CN:en", "en_US.UTF-8", {"zh-TW", "zh-CN", "en", "en-US"}},
      {"zh_CN.UTF-8::C:bad_name_x:zh_CN", "zh_CN.UTF-8", {"zh-CN"}},
      {"de", "fr_FR@euro", {"de", "fr-FR"}},
      // C and POSIX name no language, and LANGUAGE is then not read.
      {"zh_CN", "C", {}},
      {"zh_CN", "POSIX", {}},
      {"zh_CN", "C.UTF-8", {}},
      {"zh_CN", std::nullopt, {}},
      {std::nullopt, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kel::platform::user_languages(c.language, c.messages), c.languages)
        << c.language.value_or("(unset)") << " / " << c.messages.value_or("(unset)");
  }
}

TEST(UserLocale, LanguagesComeFromTheEnvironment) {
  struct Case {
    const char* language;
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    std::vector<std::string> languages;
  } cases[] = {
      {nullptr, nullptr, nullptr, "zh_CN.UTF-8", {"zh-CN"}},
      {"en_GB:en", nullptr, nullptr, "zh_CN.UTF-8", {"en-GB", "en", "zh-CN"}},
      {nullptr, "", "ja_JP.UTF-8", "zh_CN.UTF-8", {"ja-JP"}},
      {"zh_CN", "C", nullptr, "zh_CN.UTF-8", {}},
  };
  for (const auto& c : cases) {
    for (auto [name, value] : {std::pair{"LANGUAGE", c.language}, {"LC_ALL", c.lc_all},
                               {"LC_MESSAGES", c.lc_messages}, {"LANG", c.lang}}) {
      if (value) setenv(name, value, 1);
      else unsetenv(name);
    }
    EXPECT_EQ(kel::platform::user_languages(), c.languages);
  }
  // The last row leaves LANGUAGE at zh_CN, which later tests in this process would see.
  unsetenv("LANGUAGE");
}

TEST(UserLocale, FakeAnswersAsScripted) {
  kel::platform::FakeUserLocale fake("de-DE");
  EXPECT_EQ(fake.default_locale_name(), "de-DE");
  fake.answer_with(std::nullopt);
  EXPECT_EQ(fake.default_locale_name(), std::nullopt);
  // Both calls count, the one answered with no name included.
  EXPECT_EQ(fake.asked(), 2);
}

}  // namespace
