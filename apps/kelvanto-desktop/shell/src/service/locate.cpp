#include "service/locate.hpp"

#include <cstdio>
#include <cstdlib>

#include "kelvanto/core/state_dir.hpp"
#include "service/text.hpp"

namespace kel::service {

namespace fs = std::filesystem;

namespace {
bool metadata_readable(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && st.type() != fs::file_type::not_found;
}
}  // namespace

fs::path locate_service_executable(const std::optional<fs::path>& own_executable) {
  if (const char* configured = std::getenv("KELVANTO_QVM_BIN"); configured && is_valid_utf8(configured))
    return fs::path(configured);
  [[maybe_unused]] std::optional<fs::path> first;
  if (own_executable && own_executable->has_parent_path()) {
    const fs::path dir = own_executable->parent_path();
    std::vector<fs::path> candidates = {dir / "sidecar" / "qvm"};
    if (dir.has_parent_path() && dir.parent_path() != dir) candidates.push_back(dir.parent_path() / "Resources" / "sidecar" / "qvm");
    for (const auto& c : candidates)
      if (metadata_readable(c)) return c;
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

FirstStart start_local_service(std::uint16_t port, const std::string& api_token) {
  FirstStart started;
  started.server_path = locate_service_executable();
  started.log_path = service_log_path();
  started.launch = spawn_local_service(started.server_path, started.log_path, port, api_token);
  return started;
}

void register_service_process(fw::App& app, FirstStart started, const std::string& api_token, std::uint16_t port) {
  app.manage(std::make_shared<ServerProcess>(std::move(started.server_path), std::move(started.log_path), api_token,
                                             port, std::move(started.launch)));
}

StopServiceUnlessSetupCompletes::~StopServiceUnlessSetupCompletes() {
  if (completed_) return;
  if (auto service = app_.state<ServerProcess>())
    if (auto stopped = stop_local_service(*service); !stopped)
      std::fprintf(stderr, "[kelvanto] failed to stop local service: %s\n", stopped.error().c_str());
}

}  // namespace kel::service
