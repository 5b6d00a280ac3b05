#pragma once
#include <filesystem>
#include <string_view>

namespace kel {

inline constexpr std::string_view kStateFolderName = "kelvanto-qvm-media";

// The per-user folder of the program's own files, computed afresh from the environment on
// every call: KELVANTO_STATE_DIR as it stands, else APPDATA/<name>, else HOME/.config/<name>
// (the current folder when HOME is unset). It creates nothing and cannot fail.
std::filesystem::path resolve_state_dir(std::string_view folder_name = kStateFolderName);

}  // namespace kel
