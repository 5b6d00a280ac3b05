#pragma once
// The user's shortcuts to the program and the folders that hold them. On Windows a shortcut is
// a shell link (".lnk") read and written through the shell's COM objects, on a thread that has
// initialised COM. On Linux a shortcut is a freedesktop desktop entry: its target is the program
// its Exec line starts, found as the desktop finds it (a bare name through PATH, through `env`
// and its assignments), its arguments the rest of that line (field codes such as %U left out:
// they are placeholders, not arguments).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "kelvanto/core/result.hpp"

namespace kel::platform {

// The file-name extension of a shortcut, without the dot.
#ifdef _WIN32
inline constexpr std::string_view kLinkExtension = "lnk";
#else
inline constexpr std::string_view kLinkExtension = "desktop";
#endif

struct ShellLinkInfo {
  std::filesystem::path target;
  std::string arguments;
  std::filesystem::path icon_location;  // empty when the shortcut names no icon
  std::int32_t icon_index = 0;          // desktop entries have no icon index
};

enum class KnownFolder {
  Desktop,   // FOLDERID_Desktop; the XDG desktop folder (user-dirs.dirs, else ~/Desktop)
  Programs,  // FOLDERID_Programs; $XDG_DATA_HOME/applications (else ~/.local/share/applications)
};

Result<ShellLinkInfo> read_shell_link(const std::filesystem::path& link);
// Points the shortcut at `icon`; the file is replaced by one move, or left as it was.
Status set_link_icon(const std::filesystem::path& link, const std::filesystem::path& icon);
// Moves a shortcut to a new name, refusing to replace a file there. A shell link shows its file
// name; a desktop entry shows its Name, which becomes `shown_name` (the name before it was made
// safe for a file). The entry's own names and their translations are kept aside the first time,
// and come back when `restores_original` (the product's name returns).
Status rename_link(const std::filesystem::path& from, const std::filesystem::path& to, std::string_view shown_name,
                   bool restores_original);
// Tells the desktop that a shortcut changed: on Windows the shell is told of the old folder
// (when the path changed) and of the new item. File managers on Linux watch their folders, so
// there is no one to tell.
void notify_link_changed(const std::filesystem::path& old_path, const std::filesystem::path& new_path);

Result<std::filesystem::path> known_folder_path(KnownFolder folder);
// The running program's own file, as the system reports it.
Result<std::filesystem::path> module_path();
// The path with every link resolved; fails when it does not exist.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);

}  // namespace kel::platform
