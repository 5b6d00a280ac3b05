#pragma once
// Autostart as freedesktop desktops do it: a desktop entry named after the program in
// $XDG_CONFIG_HOME/autostart (~/.config/autostart when the variable is unset or empty), which
// starts the program's own executable without arguments at sign-in.
#include <filesystem>
#include <string>

#include "kelvanto/framework/framework.hpp"

namespace kel::fw {

class XdgAutostart : public Autostart {
 public:
  // `name` names the entry file ("<name>.desktop"); `display_name` is what the desktop shows.
  XdgAutostart(std::string name, std::string display_name, std::filesystem::path executable);

  Status enable() override;
  Status disable() override;
  Result<bool> is_enabled() override;

  // Where the entry lives, worked out from the environment on every call.
  Result<std::filesystem::path> entry_path() const;

 private:
  std::string name_;
  std::string display_name_;
  std::filesystem::path executable_;
};

// The Exec value that runs `executable` with no arguments: quoted, with the characters that the
// desktop entry format reserves escaped. Fails for a path no Exec line can carry.
Result<std::string> desktop_exec_value(const std::filesystem::path& executable);

}  // namespace kel::fw
