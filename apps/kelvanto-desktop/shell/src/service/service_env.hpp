#pragma once
// The environment of processes started from the local service executable: the desktop's own,
// changed entry by entry before the start.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kel::service {

class Environment {
 public:
  // The desktop's own environment.
  static Environment inherited();
  void set(std::string_view name, std::string_view value);
  void remove(std::string_view name);
  std::optional<std::string> get(std::string_view name) const;
  // "NAME=value" entries for the process start.
  std::vector<std::string> entries() const;

 private:
  std::vector<std::pair<std::string, std::string>> vars_;
};

// The tools packaged beside the service: the office kit (unless the desktop's environment
// already defines QVM_OFFICE_SIDECAR), ffmpeg and ffprobe. A missing tool sets nothing.
void bundled_tool_env(Environment& env, const std::filesystem::path& server_path);

// Keeps the service and its children off any proxy of the user's environment.
void isolate_proxy_env(Environment& env);

// The packaged media tools' names on this platform ("ffmpeg.exe" on Windows).
inline constexpr std::string_view kExecutableSuffix = "";

}  // namespace kel::service
