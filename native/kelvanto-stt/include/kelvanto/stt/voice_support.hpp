#pragma once
// Whether this machine may use voice input, a one-line description of the system, and the
// reason when it may not. Here voice input needs the speech engine (always built in) and an
// audio input device; the Windows build gate stays as a pure function.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kel::stt {

struct VoiceSupport {
  std::string device_summary;
  bool supported = false;
  std::optional<std::string> compatibility_reason;  // present exactly when not supported
};

inline constexpr std::string_view kArchitectureSuffix = " \xC2\xB7 x64";  // " · x64"
inline constexpr const char* kWindowsVersionReason = "Voice Input requires Windows 10 22H2 or Windows 11.";
inline constexpr const char* kNotSupportedFallbackText = "Voice Input is not supported on this device.";

// The build number in the output of "cmd /D /C ver": the third field of the first
// digits-and-dots piece holding two dots.
std::optional<std::uint32_t> windows_build_number(std::string_view version_text);
// The gate from that output (none: the command could not be started).
VoiceSupport windows_voice_support(std::optional<std::string_view> ver_output);

// This system: its name from os-release, and an input device of `has_input_device`.
VoiceSupport linux_voice_support(std::string_view os_release, bool has_input_device);
// The PRETTY_NAME of an os-release text, or "Linux" without one.
std::string os_pretty_name(std::string_view os_release);

}  // namespace kel::stt
