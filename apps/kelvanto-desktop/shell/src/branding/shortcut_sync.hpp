#pragma once
// The program's existing shortcuts follow the brand: the desktop shortcut under the product
// name (or a name the program gave it before) takes the brand's name, and every shortcut that
// starts this executable takes the brand's icon. No shortcut is ever created.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvanto/core/result.hpp"
#include "kelvanto/framework/framework.hpp"
#include "kelvanto/platform/shell_links.hpp"

namespace kel::branding {

inline constexpr std::string_view kManagedLinksFile = "managed-links.json";

struct FoundLink {
  std::filesystem::path path;
  platform::ShellLinkInfo info;
};

Status sync_desktop_shortcuts(const std::filesystem::path& state_dir, const std::string& product_name,
                              const std::string& display_name, const std::optional<fw::Icon>& icon);

Status sync_desktop_link(const std::filesystem::path& desktop, const std::filesystem::path& executable,
                         const std::string& product_name, const std::string& display_name,
                         const std::filesystem::path& icon_path, const std::filesystem::path& managed_list_path);

Status sync_links_in_folder(const std::filesystem::path& folder, const std::filesystem::path& executable,
                            const std::filesystem::path& icon_path);

// A file name the desktop accepts, without its extension.
std::string sanitize_shortcut_name(std::string_view text);
// The sanitised name with the shortcut extension.
std::string shortcut_file_name(std::string_view text);

bool same_link_target(const platform::ShellLinkInfo& link, const std::filesystem::path& executable);

// Entries kept from managed-links.json: plain shortcut file names of a sane length.
std::vector<std::string> filter_managed_names(const std::vector<std::string>& names);
// The list as read from the file (empty when it is missing, too large or not an array of texts).
std::vector<std::string> read_managed_names(const std::filesystem::path& path);

std::vector<std::string> find_links_by_name(const std::vector<FoundLink>& links, const std::vector<std::string>& managed);

}  // namespace kel::branding
