/*
 * Decides which service executable to run and carries out its first start. The bundled workflow is
 * installed on a background thread, and the process is then spawned from a callback posted to the
 * main thread. Both steps share ServerProcess, whose first_start_pending marks the wait, and
 * finished_, which cancels the install and keeps a late callback from starting anything. On
 * shutdown, finish() has to come before the service is stopped.
 */
#include "service/locate.hpp"

#include <cstdio>
#include <cstdlib>

#include "kelvanto/core/state_dir.hpp"
#include "service/bundled_workflows.hpp"
#include "service/text.hpp"

namespace kel::service {

namespace fs = std::filesystem;

namespace {
// Follows links, and any existing file type counts; a status error, such as a denied folder, reads
// as absent.
bool metadata_readable(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && st.type() != fs::file_type::not_found;
}
}  // namespace

// KELVANTO_QVM_BIN wins without a check that the file exists, though a value that is not valid
// UTF-8 is ignored.
fs::path locate_service_executable(const std::optional<fs::path>& own_executable) {
  if (const char* configured = std::getenv("KELVANTO_QVM_BIN"); configured && is_valid_utf8(configured))
    return fs::path(configured);
  [[maybe_unused]] std::optional<fs::path> first;
  if (own_executable && own_executable->has_parent_path()) {
    const fs::path dir = own_executable->parent_path();
    std::vector<fs::path> candidates = {dir / "sidecar" / "qvm"};
    // For /opt/app/bin/shell the candidates are /opt/app/bin/sidecar/qvm, then
    // /opt/app/Resources/sidecar/qvm. The root is its own parent, so it adds no second one.
    if (dir.has_parent_path() && dir.parent_path() != dir) candidates.push_back(dir.parent_path() / "Resources" / "sidecar" / "qvm");
    for (const auto& c : candidates)
      if (metadata_readable(c)) return c;
    // With no candidate present, the first is kept so that a release build still returns a
    // concrete path.
    first = candidates.front();
  }
#ifdef KELVANTO_DEV_SERVICE
  return fs::path(KELVANTO_DEV_SERVICE);
#else
  // Release builds carry no development fallback: the start then reports the missing file.
  return first.value_or(fs::path("qvm"));
#endif
}

fs::path locate_service_executable() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return locate_service_executable(ec ? std::nullopt : std::optional<fs::path>(self));
}

fs::path service_log_path() { return resolve_state_dir() / "logs" / kLogFileName; }

// The thread uses this object and app by reference, so both must outlive it; finish() joins it.
void FirstServiceStart::begin(fw::App& app, std::shared_ptr<ServerProcess> service) {
  service->first_start_pending = true;
  thread_ = std::thread([this, &app, service = std::move(service)] {
    auto installed = install_bundled_workflows(service->server_path, resolve_state_dir(), service->launcher, &finished_);
    if (finished_) return;
    if (!installed) {
      // No process; the start's error is the install's, as when a start installs in one go.
      SidecarLaunch launch;
      // The error is stored before the pending flag drops, so the failure is in place once the
      // wait ends.
      launch.error = installed.error();
      (void)store_service_launch(*service, std::move(launch));
      service->first_start_pending = false;
      return;
    }
    app.post_main([this, service] {
      // From here a restart starts the service itself.
      service->first_start_pending = false;
      // The exit, on this same thread, may have come first: then nothing is started.
      if (finished_) return;
      // A restart from the page meanwhile has started the service already.
      if (auto slot = service->child.lock(); !slot || **slot) return;
      (void)store_service_launch(*service, spawn_local_service(service->server_path, service->log_path, service->port,
                                                               service->api_token, service->launcher));
    });
  });
}

// The flag goes up before the join, since it is also the install's cancel signal; otherwise the
// join could wait out a plugin manager's ten-minute limit. A second call finds nothing to join.
void FirstServiceStart::finish() {
  finished_ = true;
  if (thread_.joinable()) thread_.join();
}

void start_local_service(fw::App& app, std::uint16_t port, const std::string& api_token) {
  auto service = std::make_shared<ServerProcess>(locate_service_executable(), service_log_path(), api_token, port,
                                                 SidecarLaunch{});
  // Both objects are handed to the app before the thread begins, so state lookups find them while
  // the install runs.
  app.manage(service);
  auto first = std::make_shared<FirstServiceStart>();
  app.manage(first);
  first->begin(app, std::move(service));
}

// Ending the first start before stopping the service ensures that no pending install or callback
// launches a process after the stop.
StopServiceUnlessSetupCompletes::~StopServiceUnlessSetupCompletes() {
  if (completed_) return;
  if (auto first = app_.state<FirstServiceStart>()) first->finish();
  if (auto service = app_.state<ServerProcess>())
    if (auto stopped = stop_local_service(*service); !stopped)
      std::fprintf(stderr, "[kelvanto] failed to stop local service: %s\n", stopped.error().c_str());
}

}  // namespace kel::service
