/*
 * Turns start at sign-in on and off for the current user by writing, deleting and probing one
 * registry value. The methods share only the value name and the executable path set at
 * construction; the registry holds the state, so each call asks it afresh. Registry error codes
 * come back as failure text.
 */
#include "run_key_autostart.hpp"

#include <windows.h>

#include "kelvanto/platform/win32.hpp"

namespace kel::fw {

namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

}  // namespace

using platform::win::error_text;

RunKeyAutostart::RunKeyAutostart(std::string name, std::filesystem::path executable)
    : executable_(std::move(executable)) {
  name_ = platform::win::wide(name);
}

Status RunKeyAutostart::enable() {
  // Quoted, so a path with blanks starts the program and not a prefix of it.
  const std::wstring command = L"\"" + executable_.wstring() + L"\"";
  HKEY key = nullptr;
  LSTATUS rc = ::RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return fail(error_text(static_cast<DWORD>(rc)));
  // The size is in bytes and counts the terminating null, as REG_SZ data requires.
  rc = ::RegSetValueExW(key, name_.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                        static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return fail(error_text(static_cast<DWORD>(rc)));
  return {};
}

Status RunKeyAutostart::disable() {
  const LSTATUS rc = ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, name_.c_str());
  // A value that is already absent counts as disabled, so repeated calls succeed.
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return fail(error_text(static_cast<DWORD>(rc)));
  return {};
}

Result<bool> RunKeyAutostart::is_enabled() {
  // Null buffers make this a test for a string value's presence; its command is not compared with
  // executable_.
  const LSTATUS rc = ::RegGetValueW(HKEY_CURRENT_USER, kRunKey, name_.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, nullptr);
  if (rc == ERROR_SUCCESS) return true;
  if (rc == ERROR_FILE_NOT_FOUND) return false;
  return fail(error_text(static_cast<DWORD>(rc)));
}

}  // namespace kel::fw
