/*
 * Builds each supervision test a temporary folder laid out like an installation, and offers probes
 * that look at the service from outside: over HTTP, by signal 0 and through /proc. Sandbox settles
 * paths, port and token first; start() then hands them to spawn_local_service and wraps the launch
 * in a ServerProcess. Waiting helpers poll through wait_for. The state folder travels in the
 * process environment, so two sandboxes alive at once would share one setting.
 */
#include "support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "kelvanto/core/fs.hpp"
#include "kelvanto/core/http.hpp"
#include "kelvanto/core/random.hpp"
#include "service/bundled_workflows.hpp"

namespace kel::service::test {

namespace fs = std::filesystem;

// dir_ is declared last, but the body runs after every member is constructed, so its path is ready
// here.
Sandbox::Sandbox() {
  root = dir_.path();
  state = root / "state";
  service_home = state / "harness";
  fs::create_directories(service_home);
  ::setenv("KELVANTO_STATE_DIR", state.c_str(), 1);
  service_bin = root / "bin" / "sidecar" / "qvm";
  fs::create_directories(service_bin.parent_path() / "workflows");
  fs::copy_file(KEL_SERVICE_STANDIN_BIN, service_bin);
  auto release = embedded_release();
  fs::copy_file(KEL_WORKFLOW_TGZ, service_bin.parent_path() / "workflows" / release->file);
  log = state / "logs" / "tessaron-harness.log";
  port = kel::testing::free_loopback_port();
  token = *make_api_token();
}

Sandbox::~Sandbox() { ::unsetenv("KELVANTO_STATE_DIR"); }

void Sandbox::write(const fs::path& path, std::string_view text) const {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// An unreadable file gives empty text, so a log can be polled before it exists.
std::string Sandbox::read(const fs::path& path) const {
  auto text = kel::read_file(path);
  return text ? *text : std::string();
}

std::unique_ptr<ServerProcess> Sandbox::start(platform::ProcessLauncher& launcher) {
  auto launch = spawn_local_service(service_bin, log, port, token, launcher);
  return std::make_unique<ServerProcess>(service_bin, log, token, port, std::move(launch), launcher);
}

// Records before spawning, so a start that fails is counted too.
Result<std::unique_ptr<platform::Process>, platform::SpawnError> RecordingLauncher::spawn(
    const platform::ProcessSpec& spec) {
  spawned.push_back(spec);
  return platform::system_processes().spawn(spec);
}

int RecordingLauncher::plugin_runs() const {
  int n = 0;
  for (const auto& s : spawned) n += !s.args.empty() && s.args.front() == "plugin";
  return n;
}

int health_status(std::uint16_t port, const std::string& token) {
  http::Request request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/v1/health";
  if (!token.empty()) request.headers = {{"X-Kelvanto-Token", token}};
  request.total_timeout = std::chrono::seconds(5);
  auto response = http::send(request);
  return response ? response->status : 0;
}

// Polls every 25 ms; a slow condition can overrun the limit, since time is checked only between
// calls.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // The condition may have come true during the last sleep, so it gets one more look.
  return done();
}

bool wait_healthy(std::uint16_t port, const std::string& token) {
  return wait_for([&] { return health_status(port, token) == 200; });
}

// Signal 0 delivers nothing and only tests for members; zombies still count. The id must be above
// 1, because -1 addresses every permitted process and 0 the caller's own group.
bool group_alive(int pgid) { return ::kill(-pgid, 0) == 0; }

bool group_gone(int pgid) {
  return wait_for([pgid] { return !group_alive(pgid); });
}

bool wait_exited(ServerProcess& service) {
  return wait_for([&] {
    auto slot = service.child.lock();
    // The lock is taken anew in each poll, so others can use the slot between polls.
    if (!slot || !**slot) return false;
    auto ended = (**slot)->process().try_wait();
    return ended && ended->has_value();
  });
}

bool set_immutable(const fs::path& folder, bool on) {
  // Without root, mode 0555 is enough to block changes to the entries; root bypasses modes and
  // needs the flag.
  if (::geteuid() != 0) {
    ::chmod(folder.c_str(), on ? 0555 : 0755);
    return true;
  }
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  // Setting replaces the whole flag set, so the current flags are read first and one bit changed.
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Splits at each NUL and keeps empty strings: "a\0\0b\0" gives "a", "" and "b".
std::vector<std::string> proc_strings(int pid, const char* file) {
  auto text = kel::read_file("/proc/" + std::to_string(pid) + "/" + file);
  std::vector<std::string> out;
  if (!text) return out;
  std::string current;
  for (char c : *text) {
    if (c == '\0') {
      out.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  return out;
}

int child_pid(const ServerProcess& service) {
  // Locking needs a mutable slot, hence the cast; an empty slot gives 0.
  auto& slot = const_cast<ServerProcess&>(service).child;
  auto guard = slot.lock();
  return guard && **guard ? (**guard)->id() : 0;
}

}  // namespace kel::service::test
