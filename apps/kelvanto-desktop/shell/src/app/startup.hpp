#pragma once
// Program start-up: the local service's port and token, the page globals, the application
// context (built on a thread of its own with an 8 MiB stack), the builder with its plugins,
// handler and hooks, then the backend's event loop.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kelvanto/framework/framework.hpp"
#include "kelvanto/manifest/manifest.hpp"

namespace kel::app {

inline constexpr std::uint16_t kFallbackPort = 3080;
inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// Binds 127.0.0.1:0, reads the port the system chose and closes the socket; 3080 on failure.
std::uint16_t pick_port();

// window.__KELVANTO_HTTP__="http://127.0.0.1:N";...;window.__KELVANTO_PLATFORM__="linux";
std::string page_globals_script(std::uint16_t port, const std::string& token, std::string_view platform);

// The platform the page is told it runs on.
std::string_view platform_name();

// Builds the context on a thread with an 8 MiB stack and waits for it; none when the thread
// could not start or the build failed (already reported on standard error).
std::optional<manifest::ApplicationContext> build_context_on_thread(
    const std::function<manifest::ApplicationContext()>& build);

using Runner = std::function<int(fw::Builder)>;

struct StartOptions {
  std::vector<std::string> args;
  std::function<manifest::ApplicationContext()> build_context;
  // Serves the packaged page from the context's table.
  std::function<fw::SchemeResponse(const manifest::ApplicationContext&, std::string_view path)> serve;
};

// Everything `run` does; answers the process's exit code.
int run_program(const Runner& runner, StartOptions options);

}  // namespace kel::app
