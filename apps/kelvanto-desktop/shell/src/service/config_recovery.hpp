#pragma once
// Configuration files of the local service that its log names as damaged and that fail to
// parse; on request they are moved into a backup folder so the service recreates its defaults.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvanto/core/result.hpp"

namespace kel::service {

inline constexpr std::uintmax_t kConfigScanLimit = 8 * 1024 * 1024;

struct KnownConfigFile {
  std::string_view relative_path;
  std::string_view marker;
};

inline constexpr KnownConfigFile kKnownConfigFiles[] = {
    {"settings.yaml", "settings-file"},
    {".credentials.yaml", "credentials-local"},
    {"kelvanto/product-state.json", "kelvanto-product-state"},
};

std::vector<std::string> find_repairable_configs(const std::filesystem::path& service_home,
                                                 const std::filesystem::path& log_path);
std::optional<std::string> confirm_malformed_config(std::string_view log_text, const std::filesystem::path& service_home,
                                                    const KnownConfigFile& file);
Result<std::filesystem::path> resolve_repair_target(const std::filesystem::path& service_home,
                                                    std::string_view relative_path);
Result<std::string> repair_configuration(const std::filesystem::path& service_home, const std::filesystem::path& log_path);

struct ServerProcess;
// repair_startup_configuration: only once the service has exited; the backup folder, or one
// error sentence (also appended to the service log).
Result<std::string> repair_startup_configuration(ServerProcess& service);

// Whether a document is one the service accepts: a JSON object; a YAML mapping or null.
bool config_document_well_formed(std::string_view relative_path, std::string_view bytes);

}  // namespace kel::service
