#pragma once
// Whether a path given as text is absolute. The program's rule is Windows's: a prefix (drive
// letter, UNC share, device or verbatim prefix) and a root; here the platform's own rule is
// POSIX's.
#include <string_view>

namespace kel::platform {

// "C:\x", "C:/x", "\\server\share", "\\?\C:\x", "\\?\UNC\s\x", "\\.\COM1" are absolute;
// "C:", "C:x", "\x", "/x" and relative paths are not.
bool is_windows_absolute(std::string_view path);

// POSIX: begins with "/".
bool is_posix_absolute(std::string_view path);

// The rule of the platform the program runs on.
bool is_absolute_path(std::string_view path);

}  // namespace kel::platform
