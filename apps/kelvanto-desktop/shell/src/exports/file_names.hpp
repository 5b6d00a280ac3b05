#pragma once
// The file names the page proposes for save dialogs: one bare name whose characters are all
// printable and free of path separators, and the extension rule shared by every export.
#include <optional>
#include <string_view>

namespace kel::exports {

// No character below U+0020 or in U+007F..U+009F, and no "/", ":" or "\". Other characters,
// reserved device names and trailing dots or spaces all pass.
bool export_name_characters_ok(std::string_view name);

// The text after the last dot, unless that dot is the name's first character (or there is
// none): "a.tar.gz" -> "gz", ".pdf" -> none, "a." -> "".
std::optional<std::string_view> export_extension(std::string_view name);

// ASCII letters lower-cased; other bytes kept.
std::string ascii_lower(std::string_view text);

}  // namespace kel::exports
