/*
 * Prepares what the framework needs and hands it to the runner as a filled Builder. run_program
 * picks a port, makes the token and start id, writes them into the page globals and builds the
 * application context on a thread of its own. The setup callback later gets the same port and
 * token, so the page and the local service agree on both. If the token, the id or the context
 * fails, the program returns 101 and the runner is never called.
 */
#include "startup.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <iostream>

#include "bridge/dispatcher.hpp"
#include "kelvanto/core/random.hpp"
#include "kelvanto/core/state_dir.hpp"
#include "kelvanto/core/startup_trace.hpp"
#include "app/locale.hpp"
#include "app/main_window.hpp"
#include "app/run_events.hpp"
#include "app/setup.hpp"
#include "app/tray.hpp"

namespace kel::app {

// Binding to port 0 lets the system choose a free loopback port, which getsockname then reads
// back. The socket is closed before returning, so the service can bind the port itself. Any failed
// step gives kFallbackPort.
std::uint16_t pick_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kFallbackPort;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  std::uint16_t port = kFallbackPort;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) == 0) port = ntohs(bound.sin_port);
  }
  ::close(fd);
  return port;
}

std::string_view platform_name() {
#ifdef _WIN32
  return "windows";
#else
  return "linux";
#endif
}

std::string page_globals_script(std::uint16_t port, const std::string& token, std::string_view platform,
                                std::string_view start_id) {
  std::string http = "http://127.0.0.1:" + std::to_string(port);
  std::string ws = "ws://127.0.0.1:" + std::to_string(port);
  // Values are quoted as JSON, which makes them valid script strings. The closing ";" matters,
  // since the start-up brand assignment is appended to this text.
  return "window.__KELVANTO_HTTP__=" + json::quote(http) + ";window.__KELVANTO_WS__=" + json::quote(ws) +
         ";window.__KELVANTO_API_TOKEN__=" + json::quote(token) + ";window.__KELVANTO_PLATFORM__=" +
         json::quote(platform) + ";window.__KELVANTO_START_ID__=" + json::quote(start_id) + ";";
}

Result<std::string> make_start_id() {
  auto id = uuid_v4();
  if (!id) return tl::unexpected(id.error());
  return uuid_simple(*id);
}

namespace {

// Lives on the stack of build_context_on_thread, which joins the thread before returning, so the
// borrowed pointer stays valid.
struct ContextJob {
  const std::function<manifest::ApplicationContext()>* build;
  std::optional<manifest::ApplicationContext> result;
};

void* build_context_thread(void* raw) {
  auto* job = static_cast<ContextJob*>(raw);
  // An exception leaving the thread function would end the process; caught here, it leaves the
  // result empty and the caller sees a failure.
  try {
    job->result = (*job->build)();
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\ncould not create the application context" << std::endl;
  } catch (...) {
    std::cerr << "could not create the application context" << std::endl;
  }
  return nullptr;
}

}  // namespace

std::optional<manifest::ApplicationContext> build_context_on_thread(
    const std::function<manifest::ApplicationContext()>& build) {
  ContextJob job{&build, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The stack size is the reason for the separate thread: it is set here, whatever the calling
  // thread has.
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  // pthread_create returns its error code instead of setting errno, so strerror takes rc.
  if (rc != 0) {
    std::cerr << "failed to spawn the application context thread: " << std::strerror(rc) << std::endl;
    return std::nullopt;
  }
  // Only after the join is the result complete and free to be moved out.
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

int run_program(const Runner& runner, StartOptions options) {
  std::uint16_t port = pick_port();
  auto token = make_api_token();
  if (!token) {
    std::cerr << token.error() << std::endl;
    return 101;
  }
  auto start_id = make_start_id();
  if (!start_id) {
    std::cerr << start_id.error() << std::endl;
    return 101;
  }
  std::string globals = page_globals_script(port, *token, platform_name(), *start_id);

  auto built = build_context_on_thread(options.build_context);
  if (!built) return 101;
  // Shared, because the callbacks below keep using the context after the builder has been moved
  // into the runner.
  auto context = std::make_shared<const manifest::ApplicationContext>(std::move(*built));
  startup_mark("context built");

  const auto& m = context->manifest;
  fw::Builder builder;
  builder.args = std::move(options.args);
  builder.config.identifier = m.identifier;
  // One owner per state folder, whatever runtime folder each start has: the organizer's journals
  // and the start-up sweeps there belong to the one instance that owns it.
  builder.config.owned_folder = resolve_state_dir();
  builder.config.product_name = m.product_name;
  builder.config.version = m.version;
  builder.config.autostart_name = m.executable_name.empty() ? context->package.name : m.executable_name;
  builder.config.default_icon = context->default_window_icon;
  for (auto script : context->bridge_scripts) builder.config.bridge_scripts.emplace_back(script);
  if (options.serve)
    builder.config.serve = [context, serve = options.serve](std::string_view path) { return serve(*context, path); };
  // Without a permission set, every framework command is refused.
  builder.config.admit_framework_command = [context](std::string_view command, const fw::Caller& caller) {
    return context->permissions && context->permissions->admit(command, caller);
  };
  // The right-click menus speak the language the tray speaks: the page's, once it has told it.
  builder.config.menus_in_chinese = [] { return is_chinese_locale(detect_app_locale()); };
  builder.plugins.on_second_instance = on_second_instance;
  builder.invoke_handler = bridge::invoke_guard;
  // The token and globals are moved in here and moved out again by the call, so setup can run only
  // once. The globals text was built earlier, while the token was still in place.
  builder.setup = [token = std::move(*token), globals = std::move(globals), port, context](fw::App& app) mutable {
    return setup_app(app, SetupInputs{std::move(token), std::move(globals), port, context});
  };
  builder.on_run_event = on_run_event;
  return runner(std::move(builder));
}

}  // namespace kel::app
