/*
 * Picks the state directory from the environment without creating it: KELVANTO_STATE_DIR is used
 * as it stands, without folder_name; otherwise the folder goes under APPDATA, then under .config
 * in HOME or the working directory.
 */
#include "kelvanto/core/state_dir.hpp"

#include <cstdlib>

namespace kel {

std::filesystem::path resolve_state_dir(std::string_view folder_name) {
  const char* explicit_dir = std::getenv("KELVANTO_STATE_DIR");
  if (explicit_dir && *explicit_dir) return std::filesystem::path(explicit_dir);
  const char* appdata = std::getenv("APPDATA");
  if (appdata && *appdata) return std::filesystem::path(appdata) / folder_name;
  const char* home = std::getenv("HOME");
  std::filesystem::path base = home ? std::filesystem::path(home) : std::filesystem::path(".");
  return base / ".config" / folder_name;
}

}  // namespace kel
