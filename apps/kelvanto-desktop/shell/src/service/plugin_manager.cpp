#include "service/plugin_manager.hpp"

#include <signal.h>

#include <chrono>
#include <memory>
#include <mutex>

#include "kelvanto/core/state_dir.hpp"
#include "kelvanto/platform/process.hpp"
#include "service/bundled_workflows.hpp"
#include "service/service_env.hpp"
#include "service/text.hpp"

namespace kel::service {

namespace fs = std::filesystem;

namespace {
constexpr std::size_t kPackageMaxBytes = 512;
constexpr std::size_t kDetailMaxChars = 2000;
// Output kept per stream: plenty for the last 2000 characters after trimming.
constexpr std::size_t kCapturedTail = 256 * 1024;
}  // namespace

kel::json::Json to_json(const PluginChangeResult& r) {
  kel::json::Json j = kel::json::Json::object();
  j["ok"] = r.ok;
  j["restarted"] = r.restarted;
  j["error"] = r.error ? kel::json::Json(*r.error) : kel::json::Json(nullptr);
  return j;
}

Result<std::string> validate_plugin_request(std::string_view action, std::string_view package_name) {
  if (action != "add" && action != "remove") return fail("plugin action must be add or remove");
  std::string package = trim_unicode(package_name);
  bool bad = package.empty() || package.size() > kPackageMaxBytes || package.front() == '-';
  for (char32_t c : utf8_code_points(package)) bad = bad || c == 0 || is_white_space(c);
  if (bad) return fail("plugin package must be one package name or exact source spec");
  return package;
}

std::string plugin_failure_detail(std::string_view stderr_bytes, std::string_view fallback) {
  std::string trimmed = trim_unicode(utf8_lossy(stderr_bytes));
  if (trimmed.empty()) return std::string(fallback);
  auto points = utf8_code_points(trimmed);
  return to_utf8(points, points.size() > kDetailMaxChars ? points.size() - kDetailMaxChars : 0);
}

namespace {

// Names the plugin manager at work in ServerProcess for as long as it runs, so that the exit
// can end it; one started after the exit began is ended at once.
class RunningPluginManager {
 public:
  RunningPluginManager(ServerProcess& service, platform::Process& manager) : service_(service) {
    std::lock_guard<std::mutex> hold(service_.plugin_manager_mutex);
    service_.plugin_manager = &manager;
    if (service_.ending) (void)manager.signal_tree(SIGKILL);
  }
  ~RunningPluginManager() {
    std::lock_guard<std::mutex> hold(service_.plugin_manager_mutex);
    service_.plugin_manager = nullptr;
  }
  RunningPluginManager(const RunningPluginManager&) = delete;
  RunningPluginManager& operator=(const RunningPluginManager&) = delete;

 private:
  ServerProcess& service_;
};

}  // namespace

void end_plugin_change_at_exit(ServerProcess& service) {
  std::lock_guard<std::mutex> hold(service.plugin_manager_mutex);
  service.ending = true;
  if (service.plugin_manager) (void)service.plugin_manager->signal_tree(SIGKILL);
}

Result<PluginChangeResult> manage_community_plugin(std::string_view action, std::string_view package_name,
                                                   ServerProcess& service) {
  auto package = validate_plugin_request(action, package_name);
  if (!package) return fail(package.error());
  if (!executable_present(service.server_path)) return fail("the local QVM executable is missing");
  const fs::path state_dir = resolve_state_dir();
  // Another change here first ends with its restart; the exit ends the wait.
  std::unique_lock<std::timed_mutex> one_change(service.plugin_change, std::defer_lock);
  while (!one_change.try_lock_for(std::chrono::milliseconds(50)))
    if (service.ending) return fail("ended with the program");
  // The profile has one writer at a time: the first start's packaged workflow install, another
  // change, another program on the same state folder.
  // Released before the restart, whose install of the packaged workflow takes it too.
  auto folder_lock = std::make_unique<StateFolderLock>();
  if (auto locked = folder_lock->take(state_dir, &service.ending); !locked) return fail(locked.error());
  struct AtWork {
    std::atomic<bool>& flag;
    ~AtWork() { flag = false; }
  } at_work{service.plugin_change_at_work};
  at_work.flag = true;
  if (auto stopped = stop_local_service(service); !stopped) return fail(stopped.error());

  Environment env = Environment::inherited();
  env.set("KELVANTO_STATE_DIR", state_dir.string());
  env.set("QVM_HOME", service_home_dir(state_dir).string());
  platform::ProcessSpec spec;
  spec.program = service.server_path;
  spec.args = {"plugin", "--profile", "kelvanto", std::string(action), "--ignore-scripts", "--workspace-root"};
  if (action == "add") spec.args.push_back("--save-exact");
  spec.args.push_back(*package);  // one argument, never read by a shell
  spec.env = env.entries();
  spec.out = platform::Stream::pipe();
  spec.err = platform::Stream::pipe();
  // Killed with the program, however it ends, with all it started: one left behind would go on
  // writing the profile the next start reads.
  spec.die_with_parent = true;

  std::optional<std::string> run_error;
  std::optional<platform::CapturedRun> run;
  if (auto child = service.launcher.spawn(spec); !child) {
    run_error = child.error().text;
  } else {
    RunningPluginManager running(service, **child);
    // No time limit: a change over a slow network takes as long as it takes, and the user (or
    // the exit, which ends the manager) decides when it has gone on too long.
    run = platform::capture(**child, {std::chrono::milliseconds(0), kCapturedTail, true});
    if (run->outcome != platform::CapturedRun::Outcome::Exited)
      run_error = run->error_text.empty() ? "could not read its output" : run->error_text;
  }

  folder_lock.reset();
  PluginChangeResult result;
  // The program is ending: its exit stops the service, none is started behind it.
  if (service.ending) {
    result.error = "the plugin change ended with the program";
    return result;
  }
  // On this thread, one of the runtime's, which lives until the exit has stopped the service:
  // the service's parent-death signal belongs to the thread that started it.
  auto restarted = restart_local_service(service, true);
  result.restarted = static_cast<bool>(restarted);
  if (run_error) {
    result.error = "could not start QVM plugin manager: " + *run_error;
  } else if (!restarted) {
    result.error = restarted.error();
  } else if (!run->status.success()) {
    result.error = plugin_failure_detail(run->err, "QVM rejected the plugin change");
  } else {
    result.ok = true;
  }
  return result;
}

}  // namespace kel::service
