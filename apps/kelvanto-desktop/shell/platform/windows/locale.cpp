#include "kelvanto/platform/locale.hpp"

#include <windows.h>

#include "kelvanto/platform/win32.hpp"

namespace kel::platform {

namespace {

class WindowsUserLocale : public UserLocale {
 public:
  std::optional<std::string> default_locale_name() override {
    wchar_t name[85] = {};
    // The count includes the terminating NUL: 1 would be an empty name.
    const int n = ::GetUserDefaultLocaleName(name, 85);
    if (n <= 1) return std::nullopt;
    return win::narrow(std::wstring_view(name, static_cast<std::size_t>(n - 1)));
  }
};

}  // namespace

std::shared_ptr<UserLocale> system_user_locale() { return std::make_shared<WindowsUserLocale>(); }

}  // namespace kel::platform
