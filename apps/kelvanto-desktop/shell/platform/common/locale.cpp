/*
 * Turns the POSIX locale environment variables into a list of language tags, most wanted first.
 * The overload of user_languages without arguments reads the environment and hands the values to
 * the other, which puts each name through normalize_posix_locale. Nothing is cached, so a later
 * call sees a changed environment.
 */
#include "kelvanto/platform/locale.hpp"

#include <cstdlib>
#include <algorithm>
#include <string>

namespace kel::platform {

namespace {

// Plain ASCII ranges, so the answer does not depend on the C locale as isalpha's does.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_alnum(char c) { return is_alpha(c) || (c >= '0' && c <= '9'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

}  // namespace

std::optional<std::string_view> messages_locale_variable() {
  for (std::string_view name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value && *value) return name;
  }
  return std::nullopt;
}

std::optional<std::string> normalize_posix_locale(std::string_view value) {
  // language[_territory][.codeset][@modifier]
  std::string_view name = value.substr(0, value.find_first_of(".@"));
  std::string_view language = name.substr(0, name.find('_'));
  // Without an underscore `language` is all of `name`, and substr(size + 1) would throw: "en" has
  // size 2 and would be cut at 3.
  std::string_view territory = language.size() < name.size() ? name.substr(language.size() + 1) : "";
  if (language.size() < 2 || language.size() > 3) return std::nullopt;  // also "C" and "POSIX"
  for (char c : language)
    if (!is_alpha(c)) return std::nullopt;
  std::string out;
  for (char c : language) out += lower(c);
  if (language.size() < name.size()) {
    // "en_" gets here with an empty territory and is refused; digits are allowed, so "es_419"
    // gives "es-419".
    if (territory.size() < 2 || territory.size() > 3) return std::nullopt;
    for (char c : territory)
      if (!is_alnum(c)) return std::nullopt;
    out += '-';
    for (char c : territory) out += upper(c);
  }
  return out;
}

std::vector<std::string> user_languages(std::optional<std::string_view> language_list,
                                        std::optional<std::string_view> messages_locale) {
  std::vector<std::string> languages;
  auto locale = messages_locale ? normalize_posix_locale(*messages_locale) : std::nullopt;
  // As gettext has it: without a messages locale that names a language, LANGUAGE is not read.
  if (!locale) return languages;
  auto add = [&languages](std::string_view name) {
    auto normalized = normalize_posix_locale(name);
    if (normalized && std::find(languages.begin(), languages.end(), *normalized) == languages.end()) {
      languages.push_back(std::move(*normalized));
    }
  };
  for (std::string_view rest = language_list.value_or(""); !rest.empty();) {
    const std::size_t colon = rest.find(':');
    add(rest.substr(0, colon));
    // The last name has no colon; npos + 1 would wrap to 0 and the loop would never end.
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  // Set here, since `locale` came from it. LANGUAGE "de:en_GB" with "de_DE.UTF-8" gives de, en-GB,
  // de-DE.
  add(*messages_locale);
  return languages;
}

std::vector<std::string> user_languages() {
  auto env = [](const char* name) -> std::optional<std::string_view> {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string_view>(value) : std::nullopt;
  };
  auto variable = messages_locale_variable();
  return user_languages(env("LANGUAGE"), variable ? env(std::string(*variable).c_str()) : std::nullopt);
}

}  // namespace kel::platform
