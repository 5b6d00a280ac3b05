#include "service/service_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "kelvanto/core/fs.hpp"
#include "kelvanto/core/start_log.hpp"
#include "kelvanto/core/state_dir.hpp"
#include "service/build_settings.hpp"
#include "service/bundled_workflows.hpp"
#include "service/service_env.hpp"
#include "service/text.hpp"

namespace kel::service {

namespace fs = std::filesystem;

SidecarChild::~SidecarChild() {
  if (auto stopped_ok = stop_service_tree(*this); !stopped_ok)
    std::fprintf(stderr, "[kelvanto] could not stop sidecar %d: %s\n", id(), stopped_ok.error().c_str());
}

ServerProcess::ServerProcess(fs::path server_path_, fs::path log_path_, std::string api_token_, std::uint16_t port_,
                             SidecarLaunch launch, platform::ProcessLauncher& launcher_)
    : server_path(std::move(server_path_)),
      log_path(std::move(log_path_)),
      api_token(std::move(api_token_)),
      port(port_),
      child(std::move(launch.child)),
      spawn_error(std::move(launch.error)),
      log_available(launch.log_available),
      launcher(launcher_) {}

fs::path service_home_dir(const fs::path& state_dir) { return state_dir / "harness"; }

bool executable_present(const fs::path& server_path) {
  if (!server_path.empty() && server_path == server_path.filename()) return true;
  std::error_code ec;
  return fs::is_regular_file(server_path, ec);
}

namespace {

std::string trimmed_ascii(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// A value of the desktop's environment handed on trimmed when it holds more than blanks;
// otherwise the service inherits whatever the desktop has.
void pass_trimmed(Environment& env, const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return;
  std::string t = trim_unicode(value);
  if (!t.empty()) env.set(name, t);
}

Environment service_environment(const fs::path& server_path, const fs::path& state_dir, const std::string& token) {
  Environment env = Environment::inherited();
  env.set("KELVANTO_API_TOKEN", token);
  env.set("KELVANTO_STARTUP_DIAGNOSTICS", "1");
  env.set("KELVANTO_STATE_DIR", state_dir.string());
  env.set("QVM_HOME", service_home_dir(state_dir).string());
  bundled_tool_env(env, server_path);
  env.set("KELVANTO_BUNDLED_MEDIA_OSS_STS_URL", kOssStsUrl);
  env.set("KELVANTO_BUNDLED_MEDIA_OSS_BUCKET", kOssBucket);
  env.set("KELVANTO_BUNDLED_MEDIA_OSS_REGION", "cn-shenzhen");
  env.set("KELVANTO_BUNDLED_MEDIA_OSS_ENDPOINT", kOssEndpoint);
  env.set("KELVANTO_BUNDLED_MEDIA_OSS_PREFIX", "kelvanto/private-media");
  isolate_proxy_env(env);
  env.remove("KELVANTO_LEGACY_BRESKO_PROFILE_PATH");
  env.set("KELVANTO_ENTERPRISE_LOCKED", "1");
  if (std::string base = trimmed_ascii(kEnterpriseBaseUrl); !base.empty()) env.set("KELVANTO_ENTERPRISE_BASE_URL", base);
  pass_trimmed(env, "KELVANTO_DEVICE_GATEWAY_URL");
  pass_trimmed(env, "KELVANTO_ALLOW_INSECURE_ENTERPRISE_HTTP");
  env.set("QVM_DESKTOP_PARENT_STDIN", "1");
  return env;
}

// Keeps the previous log under its ".old" name, starts an empty log and opens it for
// appending; -1 when there is no log for this start.
int prepare_log(const fs::path& log_path) {
  const fs::path dir = log_path.parent_path();
  std::error_code ec;
  if (dir.empty()) return -1;
  fs::create_directories(dir, ec);
  if (ec) return -1;
  if (fs::symlink_status(log_path, ec).type() != fs::file_type::not_found && !ec)
    ::rename(log_path.c_str(), (dir / kPreviousLogFileName).c_str());  // a failure only loses the old log
  int created = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (created < 0) return -1;
  ::close(created);
  return ::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
}

bool ended(SidecarChild& child, Result<std::optional<platform::ExitStatus>>& last) {
  last = child.process().try_wait();
  return last && last->has_value();
}

// Waits up to `grace` in steps of 20 ms; at least one check. Answers the check's failure, or
// whether the service ended.
Result<bool> wait_for_end(SidecarChild& child, std::chrono::milliseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (;;) {
    // What it starts while it ends is known too, for the kill that follows.
    child.process().note_tree();
    Result<std::optional<platform::ExitStatus>> last = std::optional<platform::ExitStatus>();
    if (ended(child, last)) return true;
    if (!last) return fail(last.error());
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

SidecarLaunch spawn_local_service(const fs::path& server_path, const fs::path& log_path, std::uint16_t port,
                                  const std::string& api_token, platform::ProcessLauncher& launcher) {
  SidecarLaunch launch;
  const fs::path state_dir = resolve_state_dir();
  if (auto installed = install_bundled_workflows(server_path, state_dir, launcher); !installed) {
    launch.error = installed.error();
    return launch;
  }
  Environment env = service_environment(server_path, state_dir, api_token);

  int log_fd = prepare_log(log_path);
  launch.log_available = log_fd >= 0;
  if (log_fd >= 0) {
    startlog::AppendLog log(::dup(log_fd));
    log.append("native_log_ready", {{"desktop_version", kDesktopVersion}, {"os", "linux"}, {"arch", "x86_64"}});
    log.append("sidecar_spawn_begin",
               {{"executable", path_text(server_path)}, {"launch_mode", "packaged"}, {"port", port}});
    log.append_kept();
  }

  platform::ProcessSpec spec;
  spec.program = server_path;
  spec.args = {"--profile", "kelvanto", "--no-open", "--host", "127.0.0.1", "--port", std::to_string(port)};
  spec.env = env.entries();
  spec.in = platform::Stream::pipe();
  spec.out = log_fd >= 0 ? platform::Stream::to_fd(log_fd) : platform::Stream::null();
  spec.err = spec.out;
  // A service that ignores its stdin closing would outlive a program that is killed.
  spec.die_with_parent = true;
  auto process = launcher.spawn(spec);
  if (process) {
    if (log_fd >= 0) startlog::AppendLog(::dup(log_fd)).append("sidecar_spawned", {{"sidecar_pid", (*process)->id()}});
    launch.child = std::make_unique<SidecarChild>(std::move(*process));
  } else {
    const std::string& text = process.error().text;
    if (log_fd >= 0) startlog::AppendLog(::dup(log_fd)).append("sidecar_spawn_failed", {{"error", text}});
    std::fprintf(stderr, "[kelvanto] failed to start Tessaron Harness: %s\n", text.c_str());
    launch.error = text;
  }
  // From here only the service holds the log open.
  if (log_fd >= 0) ::close(log_fd);
  return launch;
}

Status stop_service_tree(SidecarChild& child) {
  if (child.stopped) return {};
  auto& process = child.process();
  Result<std::optional<platform::ExitStatus>> last = std::optional<platform::ExitStatus>();
  if (!ended(child, last)) {
    if (!last) return fail(last.error());
    if (auto sent = process.signal_tree(SIGTERM); !sent) return sent;
    auto gone = wait_for_end(child, kStopGrace);
    if (!gone) return fail(gone.error());
    if (!*gone) {
      // It ignored the polite request: a failed stop escalates to killing the tree.
      if (auto sent = process.signal_tree(SIGKILL); !sent) return sent;
      gone = wait_for_end(child, kStopGrace);
      if (!gone) return fail(gone.error());
      if (!*gone) return fail(std::string(kDidNotExit));
    }
  }
  // The service has ended; whatever it started goes with it, in its group or not (the keeper,
  // let go at the release, ends what one of those started meanwhile).
  (void)process.signal_tree(SIGKILL);
  child.stopped = true;
  return {};
}

Result<std::optional<platform::ExitStatus>> poll_service_exit(SidecarChild& child) {
  auto status = child.process().try_wait();
  if (!status) return fail(status.error());
  if (!*status) return std::optional<platform::ExitStatus>();
  if (auto stopped = stop_service_tree(child); !stopped) return fail(stopped.error());
  return *status;
}

Status stop_local_service(ServerProcess& service) {
  auto slot = service.child.lock();
  if (!slot) return fail(slot.error());
  if (**slot) {
    if (auto stopped = stop_service_tree(***slot); !stopped) return stopped;
    (**slot).reset();  // already stopped: the release has nothing left to do
  }
  return {};
}

Status restart_local_service(ServerProcess& service, bool by_plugin_change) {
  if (!executable_present(service.server_path)) return fail(std::string(kServiceExecutableMissing));
  // A plugin change has the service stopped and starts it once its plugin manager is done; one
  // started now would run under the manager, on the profile it is writing.
  if (!by_plugin_change && service.plugin_change_at_work) return {};
  if (auto stopped = stop_local_service(service); !stopped) return stopped;
  // Waiting here for the install would hold the caller (the loop, for the page's restart) for
  // minutes; the first start starts the service once its install is done.
  if (service.first_start_pending) return {};
  return store_service_launch(service,
                              spawn_local_service(service.server_path, service.log_path, service.port,
                                                  service.api_token, service.launcher),
                              by_plugin_change ? nullptr : &service.plugin_change_at_work);
}

Status store_service_launch(ServerProcess& service, SidecarLaunch launch, const std::atomic<bool>* unless) {
  const bool started = launch.child != nullptr;
  const std::optional<std::string> error = launch.error;
  {
    auto e = service.spawn_error.lock();
    if (!e) return fail(e.error());
    **e = launch.error;
  }
  {
    auto l = service.log_available.lock();
    if (!l) return fail(l.error());
    **l = launch.log_available;
  }
  std::unique_ptr<SidecarChild> dropped;  // released, and so stopped, once the slot is unlocked
  {
    auto c = service.child.lock();
    if (!c) return fail(c.error());
    // A plugin change stopped the service while this one started: it is its to bring back.
    if (started && unless && *unless) dropped = std::move(launch.child);
    else **c = std::move(launch.child);  // a child still found here is released, and so stopped
  }
  if (started) return {};
  return fail(error.value_or("the local service did not start"));
}

}  // namespace kel::service
