/*
 * Answers the user's locale from the environment: messages_locale_variable() picks the variable
 * and its value is normalized; when none is picked, there is no answer.
 */
#include "kelvanto/platform/locale.hpp"

#include <cstdlib>

namespace kel::platform {

namespace {

class SystemUserLocale : public UserLocale {
 public:
  std::optional<std::string> default_locale_name() override {
    auto variable = messages_locale_variable();
    if (!variable) return std::nullopt;
    return normalize_posix_locale(std::getenv(std::string(*variable).c_str()));
  }
};

}  // namespace

std::shared_ptr<UserLocale> system_user_locale() { return std::make_shared<SystemUserLocale>(); }

}  // namespace kel::platform
