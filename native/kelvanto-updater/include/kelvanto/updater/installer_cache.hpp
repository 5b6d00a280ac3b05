#pragma once
// The previous installer, kept so that the next update can be incremental.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "kelvanto/core/result.hpp"
#include "kelvanto/updater/bytes.hpp"
#include "kelvanto/updater/installer_file.hpp"

namespace kel::updater {

inline constexpr std::uint64_t kMaxCacheSize = 1073741824;  // 1 GiB
inline constexpr std::string_view kAppIdentifier = "com.kelvanto.desktop.qvm.media";

// The per-user local data folder: $XDG_DATA_HOME when it is an absolute path, else
// $HOME/.local/share; none when neither can be determined.
std::optional<std::filesystem::path> local_data_dir();

// <local data folder>/com.kelvanto.desktop.qvm.media/updater/bundle
std::filesystem::path update_cache_file(const std::filesystem::path& local_data);

// The whole cached installer, or "no reusable installer cache" (not a regular file, empty or
// over 1 GiB), "cached installer exceeds size limit" (grew while being read) or the system's
// message.
Result<Bytes> read_installer_cache(const std::filesystem::path& path);

// Replaces the cache file in one step; the old file stays whole on any failure.
Status write_installer_cache(const std::filesystem::path& path, ByteView installer);

// The same with an installer on disk: the cache becomes a second name of its file (a copy
// where the file system has no such names), so nothing is written twice.
Status retain_installer_file(const std::filesystem::path& path, const InstallerFile& installer);

}  // namespace kel::updater
