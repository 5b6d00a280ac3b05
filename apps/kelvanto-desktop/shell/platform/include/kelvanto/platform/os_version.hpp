#pragma once
// The system's own version text, for the voice-input gate. Linux answers the gate from the
// build and the OS release file instead, so only Windows has a probe.
#include <optional>
#include <string>

namespace kel::platform {

#ifdef _WIN32
// What `cmd /D /C ver` prints on standard output (started by bare name, without a console
// window, no input, standard error discarded, exit status not looked at); none when cmd cannot
// be started.
std::optional<std::string> windows_ver_output();
#endif

}  // namespace kel::platform
