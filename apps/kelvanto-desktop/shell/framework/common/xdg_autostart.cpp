/*
 * Turns start at login on and off by writing, removing and reading one desktop entry in the user's
 * autostart folder. The entry file is the only record, so changes made outside the program show up
 * at the next query, and each operation works out the path anew from the environment.
 */
#include "kelvanto/framework/xdg_autostart.hpp"

#include <cerrno>
#include <cstdlib>

#include "kelvanto/core/fs.hpp"

namespace kel::fw {

namespace fs = std::filesystem;

XdgAutostart::XdgAutostart(std::string name, std::string display_name, fs::path executable)
    : name_(std::move(name)), display_name_(std::move(display_name)), executable_(std::move(executable)) {}

Result<fs::path> XdgAutostart::entry_path() const {
  // The name becomes a single file name, so a slash or a dot name, which would lead to another
  // folder, is refused.
  if (name_.empty() || name_.find('/') != std::string::npos || name_ == "." || name_ == "..")
    return fail("the autostart name \"" + name_ + "\" cannot name a file");
  fs::path config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) {
    config = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    config = fs::path(home) / ".config";
  } else {
    return fail("neither XDG_CONFIG_HOME nor HOME is set");
  }
  return config / "autostart" / (name_ + ".desktop");
}

// Quotes the path for the Exec line, which is unescaped twice when read. A dollar sign gets two
// backslashes: the first pass leaves one, the second leaves the bare sign. A backslash becomes
// four in all, and "100%" becomes "100%%".
Result<std::string> desktop_exec_value(const fs::path& executable) {
  std::string quoted = "\"";
  for (char c : executable.string()) {
    if (c == '\n' || c == '\r' || c == '\0') return fail("the program's path cannot be written in a desktop entry");
    // Inside the quotes these four are escaped for the Exec rules; then the string-value
    // rules double every backslash once more, and "%" is the field-code escape.
    if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
    if (c == '\\') quoted += "\\\\\\";
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + "\"";
}

Status XdgAutostart::enable() {
  auto path = entry_path();
  if (!path) return fail(path.error());
  // Done before anything is created, so a path that cannot be written leaves the disk untouched.
  auto exec = desktop_exec_value(executable_);
  if (!exec) return fail(exec.error());
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec) return fail(os_error_text(ec));
  std::string entry = "[Desktop Entry]\nType=Application\nName=" + display_name_ + "\nExec=" + *exec +
                      "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  return write_file_atomic(*path, entry);
}

Status XdgAutostart::disable() {
  auto path = entry_path();
  if (!path) return fail(path.error());
  std::error_code ec;
  fs::remove(*path, ec);
  // Switching off what is already off succeeds.
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(os_error_text(ec));
  return {};
}

Result<bool> XdgAutostart::is_enabled() {
  auto path = entry_path();
  if (!path) return fail(path.error());
  auto text = read_file(*path);
  if (!text) {
    std::error_code ec;
    // A missing entry means off, but one that exists and cannot be read, or whose existence cannot
    // be checked, is an error and not a false "off".
    if (!fs::exists(*path, ec) && !ec) return false;
    return fail(text.error());
  }
  // An entry the user switched off in the desktop's settings stays in place marked hidden.
  for (std::string_view line : {"\nHidden=true", "\nX-GNOME-Autostart-enabled=false"})
    if (("\n" + *text).find(line) != std::string::npos) return false;
  return true;
}

}  // namespace kel::fw
