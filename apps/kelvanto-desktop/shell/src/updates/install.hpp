#pragma once
// Installing a verified release on Linux: the asset is the program's install tree as a
// gzip-compressed tar. It is unpacked beside the running tree, checked, and swapped in by two
// renames; the previous tree stays as "<tree>.previous" until the new program has started.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "kelvanto/core/result.hpp"
#include "kelvanto/updater/bytes.hpp"

namespace kel::updates {

// The file every install tree holds, naming its version (one line).
inline constexpr std::string_view kTreeVersionFile = "VERSION";

std::filesystem::path previous_tree(const std::filesystem::path& install_dir);

// Unpacks `asset` into a new private folder beside `install_dir` and checks that it is a tree of
// `version`; answers the folder. Nothing of the running tree is touched.
Result<std::filesystem::path> stage_release_tree(kel::updater::ByteView asset, const std::filesystem::path& install_dir,
                                                 std::string_view version);

// Moves the running tree aside and the staged one into its place; on failure the running tree
// is put back.
Status swap_release_tree(const std::filesystem::path& staged, const std::filesystem::path& install_dir);

// Called by a program that has started: the tree it replaced is no longer needed.
void remove_previous_tree(const std::filesystem::path& install_dir);

// What install_update hands the verified installer to (managed, registered by setup): on
// success the program is replaced by the new one and never returns; a failure leaves the
// running tree in place.
struct Installer {
  static constexpr std::string_view state_name = "Installer";
  std::function<Status(kel::updater::ByteView installer, std::string_view version)> launch;
};

// The tree this program runs from: the folder of its executable when it holds a VERSION file.
std::optional<std::filesystem::path> running_install_tree();

// Stages, swaps and starts the new program in place of this process.
Installer tree_installer(const std::optional<std::filesystem::path>& install_dir);

}  // namespace kel::updates
