#pragma once
// Program start-up: the local service's port and token, the page globals, the application
// context (built on a thread of its own with an 8 MiB stack), the builder with its plugins,
// handler and hooks, then the backend's event loop.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kelvanto/core/result.hpp"
#include "kelvanto/framework/framework.hpp"
#include "kelvanto/manifest/manifest.hpp"

namespace kel::app {

inline constexpr std::uint16_t kFallbackPort = 3080;
inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// Binds 127.0.0.1:0, reads the port the system chose and closes the socket; 3080 on failure.
std::uint16_t pick_port();

// window.__KELVANTO_HTTP__="http://127.0.0.1:N";...;window.__KELVANTO_START_ID__="<id>";
std::string page_globals_script(std::uint16_t port, const std::string& token, std::string_view platform,
                                std::string_view start_id);

// An id of this start of the program: 32 random hexadecimal digits, drawn apart from the token so
// that the page may keep it. A page started anew tells by it that work recorded under another id
// belonged to a program that has ended, even when that program was killed without unloading it.
Result<std::string> make_start_id();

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
