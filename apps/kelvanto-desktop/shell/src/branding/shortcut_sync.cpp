/*
 * Re-icons and renames existing shortcuts in two passes. sync_desktop_shortcuts resolves the
 * executable, builds the icon and then runs sync_desktop_link on the desktop and
 * sync_links_in_folder on the programs folder, joining their errors into one text. Both passes
 * pick links through matching, which compares the link's target with the canonical executable
 * path. Renaming happens only on the desktop, and only for links whose name is the product name or
 * stands in the managed list, a JSON file kept in the icon cache folder. That list is written
 * before the renames and cut down after them, so an interrupted run still recognises its links.
 */
#include "branding/shortcut_sync.hpp"

#include <algorithm>
#include <fstream>

#include "branding/shortcut_icon.hpp"
#include "branding/startup_brand.hpp"
#include "kelvanto/core/fs.hpp"
#include "kelvanto/core/json.hpp"
#include "kelvanto/core/utf8.hpp"

namespace kel::branding {

namespace fs = std::filesystem;

namespace {

// Counted in UTF-16 units, so a code point above U+FFFF takes two of the 120.
constexpr std::size_t kMaxNameUnits = 120;
// One more than the largest accepted list: a file of 65536 bytes is read, one of 65537 is treated
// as no list.
constexpr std::uintmax_t kManagedListLimit = 65'537;
constexpr std::size_t kMaxManagedEntry = 512;

std::string link_suffix() { return "." + std::string(platform::kLinkExtension); }

// Bytes outside A to Z pass unchanged, so multi-byte UTF-8 sequences stay intact. Folding is
// therefore ASCII only: "APP" equals "app", but "É" and "é" differ.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// Embeddings, overrides and isolates would let a name show its text in another order than it
// is stored (a name that reads "...exe.txt" but ends in something else).
bool is_direction_control(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

// Device names that Windows reserves, in any ASCII letter case. COM and LPT count only with
// exactly one digit from 1 to 9 or a superscript one, two or three: "com1" is reserved, "COM0" and
// "COM10" are not.
bool is_reserved_device(std::string_view stem) {
  std::string upper;
  for (char c : stem) upper += c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  if (!upper.starts_with("COM") && !upper.starts_with("LPT")) return false;
  std::string_view digit = std::string_view(upper).substr(3);
  return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\u00B9" || digit == "\u00B2" ||
         digit == "\u00B3";
}

std::string file_name_text(const fs::path& path) { return kel::utf8_lossy(path.filename().string()); }

bool is_managed(const fs::path& path, const std::vector<std::string>& managed) {
  const std::string name = file_name_text(path);
  return std::any_of(managed.begin(), managed.end(), [&](const std::string& m) { return equal_ignoring_ascii_case(name, m); });
}

// Looks at the entry itself and does not follow links, so a dangling symlink still occupies its
// name. A status that cannot be read answers false.
bool exists_at(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec)) && !ec;
}

// Neither a folder nor a link, and named with the shortcut extension in any letter case.
bool is_shortcut_file(const fs::directory_entry& entry) {
  std::error_code ec;
  auto status = entry.symlink_status(ec);
  if (ec || fs::is_directory(status) || fs::is_symlink(status)) return false;
  const std::string name = entry.path().filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return equal_ignoring_ascii_case(std::string_view(name).substr(dot + 1), platform::kLinkExtension);
}

// Compares the paths as text after normalising "." and "..", without touching the disk. Skipping
// links that already match keeps repeated runs from rewriting them and sending notifications.
bool icon_already_applied(const platform::ShellLinkInfo& info, const fs::path& icon_path) {
  return info.icon_location.lexically_normal() == icon_path.lexically_normal() && info.icon_index == 0;
}

// Reads the link from disk on each call, so calling it again shows later changes. An unreadable
// link and one that starts something else both give nullopt; callers cannot tell them apart and
// skip both.
std::optional<platform::ShellLinkInfo> matching(const fs::path& path, const fs::path& executable) {
  auto info = platform::read_shell_link(path);
  if (!info || !same_link_target(*info, executable)) return std::nullopt;
  return std::move(*info);
}

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) out += (out.empty() ? "" : "; ") + t;
  return out;
}

Status write_managed_names(const fs::path& path, const std::vector<std::string>& names) {
  kel::json::Json list = kel::json::Json::array();
  for (const auto& n : names) list.push_back(n);
  std::string text = kel::json::compact(list);
  return write_shortcut_file(path, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Sets the icon unless it is there already; false when that failed (its text is recorded).
bool give_icon(const fs::path& link, const platform::ShellLinkInfo& info, const fs::path& icon_path,
               std::vector<std::string>& errors) {
  if (icon_already_applied(info, icon_path)) return true;
  if (auto r = platform::set_link_icon(link, icon_path); !r) {
    errors.push_back(r.error());
    return false;
  }
  platform::notify_link_changed(link, link);
  return true;
}

}  // namespace

// Forbidden characters become "_" before trimming, so a leading tab survives as "_" while a
// leading space is dropped. Trailing dots and spaces go last: " .. " shrinks to "..", then to
// nothing, and takes the fallback name.
std::string sanitize_shortcut_name(std::string_view text) {
  std::u32string name;
  std::size_t units = 0;
  for (char32_t c : kel::utf8_code_points(text)) {
    units += c > 0xFFFF ? 2 : 1;
    // Stops before a character that would not fit whole: after 119 units, a two-unit character
    // would make 121, so the name ends there.
    if (units > kMaxNameUnits) break;
    const bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    name += control || is_direction_control(c) || std::u32string_view(U"<>:\"/\\|?*").find(c) != std::u32string_view::npos
                ? U'_'
                : c;
  }
  while (!name.empty() && is_white_space(name.front())) name.erase(0, 1);
  while (!name.empty() && is_white_space(name.back())) name.pop_back();
  while (!name.empty() && (name.back() == U'.' || name.back() == U' ')) name.pop_back();
  if (name.empty()) return "Kelvanto";
  std::string out;
  for (char32_t c : name) kel::append_utf8(out, c);
  // A name with a leading dot has an empty stem, so it cannot be a device name.
  if (out.front() == '.') return out;
  // Only the part before the first dot is tested, because an extension does not lift the
  // reservation: "con.txt" becomes "_con.txt". The added "_" comes after the length limit, so a
  // result can reach 121 units.
  return is_reserved_device(out.substr(0, out.find('.'))) ? "_" + out : out;
}

std::string shortcut_file_name(std::string_view text) { return sanitize_shortcut_name(text) + link_suffix(); }

// Only the link's target is made canonical here, so callers must pass `executable` in canonical
// form already. A link with arguments does not match, even when it starts the same program, and
// neither does one whose target cannot be resolved.
bool same_link_target(const platform::ShellLinkInfo& link, const fs::path& executable) {
  if (!link.arguments.empty()) return false;
  auto target = platform::canonical_path(link.target);
  if (!target) return false;
  return equal_ignoring_ascii_case(kel::utf8_lossy(target->string()), kel::utf8_lossy(executable.string()));
}

// Entries are later appended to the desktop path, so one holding "/" or "\" is dropped to keep the
// lookups inside that folder. The suffix must match in exact case and have at least one byte
// before it.
std::vector<std::string> filter_managed_names(const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  const std::string suffix = link_suffix();
  for (const auto& n : names)
    if (n.size() >= suffix.size() + 1 && n.size() <= kMaxManagedEntry && n.ends_with(suffix) &&
        n.find_first_of("/\\") == std::string::npos)
      kept.push_back(n);
  return kept;
}

std::vector<std::string> read_managed_names(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (!in || ec || size >= kManagedListLimit) return {};
  // The buffer has the limit's size and is cut to what was really read, which also bounds the read
  // if the file grows after the size check.
  std::string text(kManagedListLimit, '\0');
  in.read(text.data(), std::streamsize(text.size()));
  text.resize(std::size_t(in.gcount()));
  auto node = kel::json::parse(text);
  if (!node || node->kind != kel::json::Kind::Array) return {};
  std::vector<std::string> names;
  for (const auto& item : node->items) {
    // One entry that is not a text discards the whole list, whereas filter_managed_names drops
    // unsuitable texts one by one.
    if (item.kind != kel::json::Kind::String) return {};
    names.push_back(item.text);
  }
  return filter_managed_names(names);
}

std::vector<std::string> find_links_by_name(const std::vector<FoundLink>& links, const std::vector<std::string>& managed) {
  std::vector<std::string> names;
  for (const auto& link : links)
    if (is_managed(link.path, managed)) names.push_back(file_name_text(link.path));
  return names;
}

// Works in four steps: scan the desktop, record the names, change the links, record what is left.
// With product name "Kelvanto" and display name "Acme", a link Kelvanto is found, both names are
// stored, the link is renamed, and the final list holds Acme alone.
Status sync_desktop_link(const fs::path& desktop, const fs::path& executable, const std::string& product_name,
                         const std::string& display_name, const fs::path& icon_path, const fs::path& managed_list_path) {
  auto exe = platform::canonical_path(executable);
  if (!exe) return tl::unexpected(exe.error());
  const std::string old_name = shortcut_file_name(product_name);
  const std::string new_name = shortcut_file_name(display_name);
  const fs::path target = desktop / new_name;
  std::vector<std::string> managed = read_managed_names(managed_list_path);
  // The product name counts as managed even without a stored list, which is how a first run finds
  // the original shortcut.
  managed.push_back(old_name);

  std::vector<FoundLink> found;
  std::error_code ec;
  fs::directory_iterator it(desktop, ec);
  // A desktop folder that does not exist holds nothing to update and counts as success.
  if (ec == std::errc::no_such_file_or_directory) return {};
  if (ec) return fail(kel::os_error_text(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(kel::os_error_text(ec));
    if (!is_shortcut_file(*it)) continue;
    if (auto info = matching(it->path(), *exe)) found.push_back({it->path(), std::move(*info)});
  }
  // A failed increment turns the iterator into the end iterator and leaves the loop, so the error
  // has to be checked here too.
  if (ec) return fail(kel::os_error_text(ec));

  std::vector<std::string> names = find_links_by_name(found, managed);
  // Without a managed link on the desktop the list file is left untouched. Otherwise the new name
  // is stored ahead of the rename, but only when it is free or already managed, so a shortcut the
  // user named that way is not claimed.
  if (!names.empty()) {
    if (!exists_at(target) || is_managed(target, managed)) names.push_back(new_name);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    if (auto r = write_managed_names(managed_list_path, names); !r) return r;
  }

  std::vector<std::string> errors;
  for (const auto& link : found) {
    if (!matching(link.path, *exe)) continue;  // changed since the scan
    // The icon comes first, and a link that could not take it also keeps its name for this run.
    if (!give_icon(link.path, link.info, icon_path, errors)) continue;
    const std::string name = file_name_text(link.path);
    // Links under names the user chose get the icon only. A name differing from the new one just
    // in ASCII letter case is left as it is.
    if (!is_managed(link.path, managed) || equal_ignoring_ascii_case(name, new_name)) continue;
    if (!exists_at(target)) {
      if (auto r = platform::rename_link(link.path, target, display_name, display_name == product_name); !r) errors.push_back(r.error());
      else platform::notify_link_changed(link.path, target);
    } else if (is_managed(target, managed) && equal_ignoring_ascii_case(name, old_name) && matching(target, *exe)) {
      // A product-name shortcut made again beside the renamed one: the surplus copy goes.
      if (!fs::remove(link.path, ec) && ec) errors.push_back(kel::os_error_text(ec));
      else platform::notify_link_changed(link.path, target);
    } else {
      errors.push_back("Shortcut name is already in use: " + target.string());
    }
  }

  // Reads the desktop again instead of assuming the renames worked: old names that vanished drop
  // out, and those whose rename failed stay managed for the next run.
  if (!names.empty()) {
    std::vector<std::string> kept;
    for (const auto& n : names)
      if (matching(desktop / n, *exe)) kept.push_back(n);
    if (auto r = write_managed_names(managed_list_path, kept); !r) return r;
  }
  if (errors.empty()) return {};
  return fail(joined(errors));
}

// Descends into subfolders and changes icons only, leaving names alone. `executable` must be
// canonical, as same_link_target expects.
Status sync_links_in_folder(const fs::path& folder, const fs::path& executable, const fs::path& icon_path) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec == std::errc::no_such_file_or_directory) return {};
  if (ec) return fail(kel::os_error_text(ec));
  std::vector<std::string> errors;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(kel::os_error_text(ec));
    auto status = it->symlink_status(ec);
    // Symlinked folders are not entered, which rules out endless recursion through a link to a
    // parent. An entry whose status cannot be read is skipped without an error.
    if (ec || fs::is_symlink(status)) continue;
    if (fs::is_directory(status)) {
      // A failing subfolder adds its joined text as one error, and its siblings are still
      // processed.
      if (auto r = sync_links_in_folder(it->path(), executable, icon_path); !r) errors.push_back(r.error());
      continue;
    }
    if (!is_shortcut_file(*it)) continue;
    if (auto info = matching(it->path(), executable)) give_icon(it->path(), *info, icon_path, errors);
  }
  if (ec) return fail(kel::os_error_text(ec));
  if (errors.empty()) return {};
  return fail(joined(errors));
}

Status sync_desktop_shortcuts(const fs::path& state_dir, const std::string& product_name,
                              const std::string& display_name, const std::optional<fw::Icon>& icon) {
  // Desktop entries are plain files: there is no component model to start on this thread.
  auto executable = platform::module_path();
  if (!executable) return tl::unexpected(executable.error());
  // The cache folder is derived from the path as the platform reports it, while the link
  // comparisons below use the canonical form.
  const fs::path cache = icon_cache_folder(state_dir, *executable);
  auto icon_path = build_shortcut_icon(cache, *executable, icon);
  if (!icon_path) return tl::unexpected(icon_path.error());
  auto desktop = platform::known_folder_path(platform::KnownFolder::Desktop);
  if (!desktop) return tl::unexpected(desktop.error());
  auto canonical = platform::canonical_path(*executable);
  if (!canonical) return tl::unexpected(canonical.error());

  // Up to here a failure ends the run, since both passes need these values. From here errors are
  // gathered, so a desktop problem does not keep the programs folder from being updated.
  std::vector<std::string> errors;
  if (auto r = sync_desktop_link(*desktop, *canonical, product_name, display_name, *icon_path,
                                 cache / kManagedLinksFile);
      !r)
    errors.push_back(r.error());
  auto programs = platform::known_folder_path(platform::KnownFolder::Programs);
  if (!programs) errors.push_back(programs.error());
  else if (auto r = sync_links_in_folder(*programs, *canonical, *icon_path); !r) errors.push_back(r.error());
  // Taskbar pins have no counterpart among desktop entries: panels pin the entries of the
  // applications folder, which the step above already re-icons.
  if (errors.empty()) return {};
  return fail(joined(errors));
}

}  // namespace kel::branding
