#include "kelvanto/platform/title_bar.hpp"

#include <windows.h>
#include <dwmapi.h>

#include "kelvanto/platform/win32.hpp"

namespace kel::platform {

namespace {

// The label is kept as a global atom in a window property: properties hold handle-sized
// values, and an atom turns the label into one that any thread of the process can read back.
constexpr wchar_t kLabelProperty[] = L"KelvantoWindowLabel";

struct Search {
  std::wstring label;
  DWORD process = 0;
  HWND found = nullptr;
};

BOOL CALLBACK match_window(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  if (owner != search->process) return TRUE;
  const auto atom = static_cast<ATOM>(reinterpret_cast<std::uintptr_t>(::GetPropW(window, kLabelProperty)));
  if (!atom) return TRUE;
  wchar_t name[256] = {};
  const UINT n = ::GlobalGetAtomNameW(atom, name, 256);
  if (search->label != std::wstring_view(name, n)) return TRUE;
  search->found = window;
  return FALSE;
}

class DwmTitleBar : public TitleBar {
 public:
  Status set_attribute(const std::string& window_label, std::uint32_t attribute, std::uint32_t value) override {
    Search search{win::wide(window_label), ::GetCurrentProcessId(), nullptr};
    ::EnumWindows(match_window, reinterpret_cast<LPARAM>(&search));
    if (!search.found) return fail("window not found: " + window_label);
    const DWORD data = value;
    const HRESULT hr = ::DwmSetWindowAttribute(search.found, attribute, &data, sizeof data);
    if (FAILED(hr)) return fail(win::hresult_text(hr));
    return {};
  }
};

}  // namespace

void tag_window_label(void* window, const std::string& label) {
  const ATOM atom = ::GlobalAddAtomW(win::wide(label).c_str());
  ::SetPropW(static_cast<HWND>(window), kLabelProperty, reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(atom)));
}

std::shared_ptr<TitleBar> system_title_bar() {
  static const auto bar = std::make_shared<DwmTitleBar>();
  return bar;
}

}  // namespace kel::platform
