#include "kelvanto/platform/opener.hpp"

#include <windows.h>
#include <shellapi.h>

#include "kelvanto/platform/win32.hpp"

namespace kel::platform {

namespace {

class ShellOpener : public Opener {
 public:
  Status open(const std::string& target) override {
    const std::wstring file = win::wide(target);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // NOASYNC: the call returns when the launch has finished, as callers expect; no dialogs of
    // the shell's own, the caller reports the failure.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&info)) return fail(win::error_text(::GetLastError()));
    return {};
  }
};

}  // namespace

std::shared_ptr<Opener> system_opener() {
  static const auto opener = std::make_shared<ShellOpener>();
  return opener;
}

}  // namespace kel::platform
