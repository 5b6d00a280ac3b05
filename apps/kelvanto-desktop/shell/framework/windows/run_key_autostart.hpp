#pragma once
// Autostart as Windows does it: a value named after the program under the user's Run key
// (HKCU\Software\Microsoft\Windows\CurrentVersion\Run) holding the quoted path of the
// program's own executable, without arguments.
#include <filesystem>
#include <string>

#include "kelvanto/framework/framework.hpp"

namespace kel::fw {

class RunKeyAutostart : public Autostart {
 public:
  RunKeyAutostart(std::string name, std::filesystem::path executable);

  Status enable() override;
  Status disable() override;
  Result<bool> is_enabled() override;

 private:
  std::wstring name_;
  std::filesystem::path executable_;
};

}  // namespace kel::fw
