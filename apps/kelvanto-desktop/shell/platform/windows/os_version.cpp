#include "kelvanto/platform/os_version.hpp"

#include "kelvanto/platform/process.hpp"
#include "kelvanto/platform/win32.hpp"

namespace kel::platform {

std::optional<std::string> windows_ver_output() {
  ProcessSpec spec;
  spec.program = L"cmd";
  spec.args = {"/D", "/C", "ver"};
  spec.env = win::environment();
  spec.out = Stream::pipe();
  auto child = system_processes().spawn(spec);
  if (!child) return std::nullopt;
  // No deadline: the probe runs once, off the main thread, and ver ends at once.
  auto run = capture(**child, CaptureLimits{});
  return std::move(run.out);
}

}  // namespace kel::platform
