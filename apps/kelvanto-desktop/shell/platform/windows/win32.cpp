/*
 * Converts text between UTF-8 and the wide strings of Windows, and turns Win32 codes and HRESULTs
 * into messages. error_text asks only the system's message table, while hresult_text first tries
 * the description a COM call left on the thread. Both always give some text, falling back to
 * "Unknown error" or the bare hex code.
 */
#include "kelvanto/platform/win32.hpp"

#include <oleauto.h>

#include <cstdio>
#include <cstdlib>

#include "kelvanto/core/utf16.hpp"

namespace kel::platform::win {

std::wstring wide(std::string_view utf8) {
  std::u16string u = kel::utf8_to_utf16(utf8);
  return std::wstring(u.begin(), u.end());
}

std::string narrow(std::wstring_view utf16) {
  std::u16string u(utf16.begin(), utf16.end());
  return kel::utf16_to_utf8_lossy(u);
}

std::vector<std::string> environment() {
  std::vector<std::string> out;
  for (wchar_t** e = _wenviron; e && *e; ++e) out.push_back(narrow(*e));
  return out;
}

namespace {

std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // The system allocates the buffer, so the text is copied out before LocalFree. Messages usually
  // end in a line break, trimmed below so that a code can follow on the same line.
  std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
  if (buffer) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
  return narrow(text);
}

std::string hex_code(HRESULT hr) {
  char out[16];
  std::snprintf(out, sizeof out, "0x%08lX", static_cast<unsigned long>(static_cast<DWORD>(hr)));
  return out;
}

// The description a failing COM call may have left for this thread (consumed by reading it).
std::string com_description() {
  IErrorInfo* info = nullptr;
  if (::GetErrorInfo(0, &info) != S_OK || !info) return {};
  BSTR description = nullptr;
  std::string text;
  if (SUCCEEDED(info->GetDescription(&description)) && description) {
    text = narrow(std::wstring_view(description, ::SysStringLen(description)));
    ::SysFreeString(description);
  }
  info->Release();
  return text;
}

}  // namespace

std::string error_text(DWORD code) {
  std::string message = system_message(code);
  if (message.empty()) message = "Unknown error";
  // On an English system, code 5 gives "Access is denied. (os error 5)".
  return message + " (os error " + std::to_string(code) + ")";
}

std::string hresult_text(HRESULT hr) {
  // Call this on the failing thread before any other COM call, and once per failure: the
  // description is gone after the first read.
  std::string message = com_description();
  if (message.empty()) message = system_message(static_cast<DWORD>(hr));
  if (message.empty()) return hex_code(hr);
  return message + " (" + hex_code(hr) + ")";
}

}  // namespace kel::platform::win
