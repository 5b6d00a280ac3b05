#pragma once
// The user's default locale name, as the system gives it ("zh-CN", "en-US").
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kel::platform {

class UserLocale {
 public:
  virtual ~UserLocale() = default;
  // None when the system has no locale name to give.
  virtual std::optional<std::string> default_locale_name() = 0;
};

// Linux: the value of messages_locale_variable(), normalised; none when that value is "C" or
// "POSIX" (with or without a codeset) or cannot be read as a name.
std::shared_ptr<UserLocale> system_user_locale();

// The variable that sets the messages locale, as the C library picks it: the first set and
// non-empty of LC_ALL, LC_MESSAGES and LANG; none when none is.
std::optional<std::string_view> messages_locale_variable();

// "zh_CN.UTF-8" -> "zh-CN", "de_DE@euro" -> "de-DE", "en" -> "en"; none for "C", "POSIX",
// "C.UTF-8" and values that are not a language code with an optional territory.
std::optional<std::string> normalize_posix_locale(std::string_view value);

// The user's languages, most wanted first, as the desktop's programs read them: the list in
// LANGUAGE (names separated by colons) while a messages locale names a language (not C or
// POSIX), then that locale itself; each normalised, unusable names and repeats left out. Empty
// when no language is named. `language_list` and `messages_locale` are the values of LANGUAGE
// and of messages_locale_variable(), none when unset.
std::vector<std::string> user_languages(std::optional<std::string_view> language_list,
                                        std::optional<std::string_view> messages_locale);
// The same from this process's environment.
std::vector<std::string> user_languages();

// Answers what it was told to; counts the questions.
class FakeUserLocale : public UserLocale {
 public:
  explicit FakeUserLocale(std::optional<std::string> answer = std::nullopt);
  std::optional<std::string> default_locale_name() override;
  void answer_with(std::optional<std::string> answer);
  int asked();

 private:
  std::mutex mutex_;
  std::optional<std::string> answer_;
  int asked_ = 0;
};

}  // namespace kel::platform
