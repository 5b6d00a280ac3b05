#pragma once
// The service refuses to start on a damaged configuration file. It says so with one line on
// standard error that names the file's marker and contains "Error", so that the desktop's
// repair can find the file from the log, and exits with kExitConfig.
#include <optional>
#include <string>
#include <vector>

#include "home.hpp"

namespace standin {

inline constexpr int kExitConfig = 78;  // EX_CONFIG

struct ConfigFile {
  std::string_view relative_path;
  std::string_view marker;
};

inline constexpr ConfigFile kConfigFiles[] = {
    {"settings.yaml", "settings-file"},
    {".credentials.yaml", "credentials-local"},
    {"kelvanto/product-state.json", "kelvanto-product-state"},
};

// Why the file's content is unusable, or nothing when it is well-formed: YAML files must
// hold a mapping or nothing, the JSON file an object.
std::optional<std::string> config_fault(std::string_view relative_path, const std::string& bytes);

struct DamagedConfig {
  const ConfigFile* file;
  std::string reason;
};

// Checks the files that exist; a missing file is not damaged (defaults replace it).
std::vector<DamagedConfig> find_damaged_configs(const Home& home);

// "Error [settings-file]: cannot load settings.yaml: {reason}"
std::string damaged_config_line(const DamagedConfig& damaged);

}  // namespace qvm
