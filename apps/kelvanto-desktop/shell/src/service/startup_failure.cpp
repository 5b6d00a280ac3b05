/*
 * Works out why the local service cannot be reached and packs the answer into a StartupFailure.
 * The checks go from the executable through the last spawn error to the child process, and the
 * first that applies sets the code. Asking is not free of effects: for a child found to have
 * exited, the rest of its process tree is stopped and its configuration files are searched for
 * damage.
 */
#include "service/startup_failure.hpp"

#include "kelvanto/core/state_dir.hpp"
#include "service/config_recovery.hpp"
#include "service/text.hpp"

namespace kel::service {

kel::json::Json to_json(const StartupFailure& f) {
  kel::json::Json j = kel::json::Json::object();
  j["status"] = f.status;
  j["code"] = f.code;
  j["detail"] = f.detail ? kel::json::Json(*f.detail) : kel::json::Json(nullptr);
  j["server_path"] = f.server_path;
  j["log_path"] = f.log_path;
  j["previous_log_path"] = f.previous_log_path;
  j["log_available"] = f.log_available;
  j["port"] = f.port;
  j["repairable_files"] = f.repairable_files;
  return j;
}

std::string exit_detail(const platform::ExitStatus& status) { return "exit status: " + status.text(); }

namespace {

Result<StartupFailure> make_startup_failure(ServerProcess& service, std::string status, std::string code,
                                            std::optional<std::string> detail) {
  StartupFailure f;
  f.status = std::move(status);
  f.code = std::move(code);
  f.detail = std::move(detail);
  f.server_path = path_text(service.server_path);
  f.log_path = path_text(service.log_path);
  f.previous_log_path = path_text(service.previous_log_path());
  // An unusable lock here fails the whole call, whichever code had been chosen.
  auto available = service.log_available.lock();
  if (!available) return fail(available.error());
  f.log_available = **available;
  f.port = service.port;
  return f;
}

}  // namespace

Result<StartupFailure> local_service_status(ServerProcess& service) {
  if (!executable_present(service.server_path)) return make_startup_failure(service, "failed", "sidecar_missing", {});
  {
    // The block ends this lock before the child's is taken, so the two are not held together.
    auto error = service.spawn_error.lock();
    if (!error) return fail(error.error());
    if (**error) return make_startup_failure(service, "failed", "sidecar_spawn_failed", **error);
  }
  // Held until the function returns, as the child reference below points into the slot; the
  // log_available lock is therefore taken while this one is held.
  auto slot = service.child.lock();
  if (!slot) return fail(slot.error());
  if (!**slot) {
    // The first start is still installing the packaged workflow (it may take minutes): the
    // service is on its way, not failed.
    if (service.first_start_pending) return make_startup_failure(service, "starting", "sidecar_preparing", {});
    return make_startup_failure(service, "failed", "sidecar_not_running", {});
  }
  SidecarChild& child = ***slot;
  auto status = child.process().try_wait();
  if (!status) return make_startup_failure(service, "failed", "sidecar_status_failed", status.error());
  // No exit status yet: the process runs, and this code is what makes the diagnostics probe the
  // port.
  if (!*status) return make_startup_failure(service, "starting", "sidecar_unreachable", {});
  if (auto stopped = stop_service_tree(child); !stopped)
    return make_startup_failure(service, "failed", "sidecar_status_failed", stopped.error());
  auto record = make_startup_failure(service, "failed", "sidecar_exited", exit_detail(**status));
  if (!record) return record;
  // The search runs only once the service has exited and its tree is stopped. A finding replaces
  // the code, while the detail keeps the exit status, such as "exit status: exit code: 78".
  record->repairable_files = find_repairable_configs(service_home_dir(resolve_state_dir()), service.log_path);
  if (!record->repairable_files.empty()) record->code = "local_config_invalid";
  return record;
}

}  // namespace kel::service
