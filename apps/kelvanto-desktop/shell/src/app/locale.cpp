#include "app/locale.hpp"

#include <cstdlib>

#include "app/tray.hpp"

#include "kelvanto/core/fs.hpp"
#include "kelvanto/core/json.hpp"
#include "kelvanto/core/state_dir.hpp"
#include "kelvanto/core/utf8.hpp"
#include "service/text.hpp"

namespace kel::app {

namespace {

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> remembered_tray_locale(const std::filesystem::path& state_dir) {
  auto text = read_file(state_dir / kTrayLocaleFile);
  if (text && is_page_locale(*text)) return *text;
  return std::nullopt;
}

std::optional<std::string> prefs_locale(const std::filesystem::path& state_dir) {
  auto text = read_file(state_dir / kPrefsFile);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  auto root = json::parse(*text);
  if (!root || root->kind != json::Kind::Object) return std::nullopt;
  // A repeated key: the last one counts, as with any JSON object read into a map.
  const json::Node* locale = nullptr;
  for (const auto& member : root->members)
    if (member.key == "locale") locale = &member.value;
  if (!locale || locale->kind != json::Kind::String || service::trim_unicode(locale->text).empty()) {
    return std::nullopt;
  }
  return locale->text;
}

}  // namespace

bool is_page_locale(std::string_view locale) { return locale == "zh-CN" || locale == "en-US"; }

std::string detect_app_locale(platform::UserLocale& user_locale) {
  if (auto value = env_text("KELVANTO_LANG"); value && !service::trim_unicode(*value).empty()) return *value;
  std::filesystem::path state_dir = resolve_state_dir();
  if (auto remembered = remembered_tray_locale(state_dir)) return *remembered;
  if (auto preferred = prefs_locale(state_dir)) return *preferred;
  if (auto system = user_locale.default_locale_name(); system && !system->empty()) return *system;
  // LANG counts only while no other variable overrides it: a locale in LC_ALL or LC_MESSAGES
  // ("C" included, which names no language) is the one in force.
  if (auto in_force = platform::messages_locale_variable(); !in_force || *in_force == "LANG") {
    if (auto lang = env_text("LANG")) return *lang;
  }
  return "en-US";
}

std::string detect_app_locale() { return detect_app_locale(*platform::system_user_locale()); }

Status save_tray_locale(const std::filesystem::path& state_dir, std::string_view locale) {
  std::string_view value = is_chinese_locale(locale) ? "zh-CN" : "en-US";
  // The page says its language on every start: a file that already holds it is kept as it is.
  if (auto stored = read_file_bytes(state_dir / kTrayLocaleFile, value.size());
      stored && std::string_view(reinterpret_cast<const char*>(stored->data()), stored->size()) == value)
    return {};
  std::error_code ec;
  std::filesystem::create_directories(state_dir, ec);
  if (ec) return fail(os_error_text(ec));
  return write_file_atomic(state_dir / kTrayLocaleFile, value);
}

}  // namespace kel::app
