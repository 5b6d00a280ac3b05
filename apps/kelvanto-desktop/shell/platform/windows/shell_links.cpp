/*
 * Reads and edits Windows shell links through COM, renames them on disk and tells the shell what
 * changed. Reading a link and setting its icon both start from create_shell_link_object, which
 * loads the existing file into a fresh link object that ComPtr later releases. Failures come back
 * as text made from the HRESULT or Win32 code. Nothing here initialises COM, so the calling thread
 * must have done it before a link is read or given an icon. Renaming and icon setting send no
 * shell notification themselves; that is left to notify_link_changed.
 */
#include "kelvanto/platform/shell_links.hpp"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <vector>

#include "kelvanto/core/utf16.hpp"
#include "kelvanto/platform/win32.hpp"

namespace kel::platform {

namespace {

// Counted in UTF-16 units, not bytes: one buffer takes 65536 bytes, so the buffers live on the
// heap.
constexpr int kTextUnits = 32768;

// Releases a COM interface once.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ~ComPtr() {
    if (p_) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  // For calls that store a new reference here. Use it on an empty pointer only: a held interface
  // would be overwritten without a Release.
  T** out() { return &p_; }

 private:
  T* p_ = nullptr;
};

Result<ComPtr<IPersistFile>> persist_file(IShellLinkW* link) {
  ComPtr<IPersistFile> file;
  const HRESULT hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.out()));
  if (FAILED(hr)) return fail(win::hresult_text(hr));
  // Callers dereference the result unchecked, so a null interface reported as success becomes an
  // error.
  if (!file.get()) return fail(win::hresult_text(E_POINTER));
  return file;
}

Result<ComPtr<IShellLinkW>> create_shell_link_object(const std::filesystem::path& link_path) {
  ComPtr<IShellLinkW> link;
  HRESULT hr = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(link.out()));
  if (FAILED(hr)) return fail(win::hresult_text(hr));
  auto file = persist_file(link.get());
  if (!file) return fail(file.error());
  hr = (*file)->Load(link_path.c_str(), STGM_READ);
  if (FAILED(hr)) return fail(win::hresult_text(hr));
  return link;
}

std::string buffer_text(const std::vector<wchar_t>& buffer) {
  return kel::wide_buffer_text(reinterpret_cast<const char16_t*>(buffer.data()), buffer.size());
}

// Components compared one by one, separators and "." components aside; letter case counts.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  // C:/Links/./A.lnk and C:\Links\A.lnk both become C:, \, Links, A.lnk. A ".." part is kept, not
  // resolved.
  auto parts = [](const std::filesystem::path& p) {
    std::vector<std::wstring> out;
    for (const auto& part : p)
      if (part != L"." && !part.empty()) out.push_back(part.wstring() == L"/" ? L"\\" : part.wstring());
    return out;
  };
  return parts(a) == parts(b);
}

void notify(LONG event, const std::filesystem::path& path) {
  ::SHChangeNotify(event, SHCNF_PATHW | SHCNF_FLUSHNOWAIT, path.c_str(), nullptr);
}

}  // namespace

Result<ShellLinkInfo> read_shell_link(const std::filesystem::path& link_path) {
  auto link = create_shell_link_object(link_path);
  if (!link) return fail(link.error());
  std::vector<wchar_t> target(kTextUnits), arguments(kTextUnits), icon(kTextUnits);
  int index = 0;
  // SLGP_RAWPATH leaves environment variables such as %windir% unexpanded. S_FALSE passes as
  // success, so a link without a file path is not an error.
  HRESULT hr = (*link)->GetPath(target.data(), kTextUnits, nullptr, SLGP_RAWPATH);
  if (SUCCEEDED(hr)) hr = (*link)->GetArguments(arguments.data(), kTextUnits);
  if (SUCCEEDED(hr)) hr = (*link)->GetIconLocation(icon.data(), kTextUnits, &index);
  if (FAILED(hr)) return fail(win::hresult_text(hr));
  ShellLinkInfo info;
  info.target = std::filesystem::path(win::wide(buffer_text(target)));
  info.arguments = buffer_text(arguments);
  info.icon_location = std::filesystem::path(win::wide(buffer_text(icon)));
  info.icon_index = index;
  return info;
}

Status set_link_icon(const std::filesystem::path& link_path, const std::filesystem::path& icon) {
  auto link = create_shell_link_object(link_path);
  if (!link) return fail(link.error());
  // The link was loaded whole, so saving it keeps the target and arguments; index 0 picks the
  // first icon in the file.
  HRESULT hr = (*link)->SetIconLocation(icon.c_str(), 0);
  if (FAILED(hr)) return fail(win::hresult_text(hr));
  auto file = persist_file(link->get());
  if (!file) return fail(file.error());
  hr = (*file)->Save(link_path.c_str(), TRUE);
  if (FAILED(hr)) return fail(win::hresult_text(hr));
  return {};
}

Status rename_link(const std::filesystem::path& from, const std::filesystem::path& to, std::string_view,
                   bool) {
  // No replacing flag: a file already there is refused, not overwritten. A shell link shows its
  // file name, so the move is the whole rename.
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return fail(win::error_text(::GetLastError()));
  return {};
}

void notify_link_changed(const std::filesystem::path& old_path, const std::filesystem::path& new_path) {
  // After a move the old folder is refreshed, so the vanished name goes; an icon change in place
  // skips this.
  if (!same_path(old_path, new_path)) notify(SHCNE_UPDATEDIR, old_path.parent_path());
  notify(SHCNE_UPDATEITEM, new_path);
}

Result<std::filesystem::path> known_folder_path(KnownFolder folder) {
  const KNOWNFOLDERID& id = folder == KnownFolder::Desktop ? FOLDERID_Desktop : FOLDERID_Programs;
  PWSTR raw = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
  if (FAILED(hr)) {
    ::CoTaskMemFree(raw);
    return fail(win::hresult_text(hr));
  }
  // Converted before the buffer is freed and checked after, so a failed conversion leaks nothing.
  auto text = kel::utf16_to_utf8_strict(std::u16string_view(reinterpret_cast<const char16_t*>(raw)));
  ::CoTaskMemFree(raw);
  if (!text) return fail(text.error());
  return std::filesystem::path(win::wide(*text));
}

Result<std::filesystem::path> module_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return fail(win::error_text(::GetLastError()));
    // A return equal to the buffer size means the path was cut, so the buffer doubles, 260 to 520
    // to 1040, and the call is repeated.
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  std::error_code ec;
  auto resolved = std::filesystem::canonical(path, ec);
  // canonical needs the path to exist, so a missing file ends here.
  if (ec) return fail(win::error_text(static_cast<DWORD>(ec.value())));
  return resolved;
}

}  // namespace kel::platform
