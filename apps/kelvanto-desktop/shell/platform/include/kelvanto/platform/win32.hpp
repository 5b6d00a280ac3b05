#pragma once
// Windows only: UTF-8 in the program, UTF-16 at the Windows call, and the error sentences of
// Windows failures.
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace kel::platform::win {

std::wstring wide(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);

// This process's environment as "NAME=value" entries, for children that inherit it.
std::vector<std::string> environment();

// "The system cannot find the file specified. (os error 2)": the form of os_error_text.
std::string error_text(DWORD code);

// A failed COM or shell call: the description the call left for the thread, else the
// system's message for the code, then " (0x80070002)"; the code alone when there is no message.
std::string hresult_text(HRESULT hr);

// Closes a handle once; INVALID_HANDLE_VALUE and null are nothing to close.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : h_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (*this) ::CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace kel::platform::win
