// Cycles the local service through the desktop's supervision: each cycle starts it, restarts
// it and stops it, with the stand-in misbehaving in some cycles (exiting at once, never
// listening, ignoring TERM, listening late). After every cycle no process of the service's
// groups may be left, no child of this program may remain (not even a zombie), no descriptor
// may have leaked, and both runs' output must be in the logs (the current one and ".old").
//   service_soak [cycles]        (default 1000)
#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "service/service_process.hpp"
#include "support.hpp"

namespace fs = std::filesystem;
using namespace kel::service;
using namespace kel::service::test;

namespace {

struct Misbehaviour {
  const char* name;
  const char* file;      // standin-behaviour.json, or null for none
  const char* log_line;  // what the stand-in writes once it is under way
};

// Six of ten cycles behave; the rest each misbehave in one way.
constexpr Misbehaviour kCycle[] = {
    {"well-behaved", nullptr, "listening on http://"},
    {"exits at once", R"({"exit_code": 3})", "exiting with code 3"},
    {"well-behaved", nullptr, "listening on http://"},
    {"never listens", R"({"never_listen": true})", "not listening"},
    {"well-behaved", nullptr, "listening on http://"},
    {"ignores TERM", R"({"ignore_term": true})", "listening on http://"},
    {"well-behaved", nullptr, "listening on http://"},
    {"listens late", R"({"delay_ms": 300})", "listening on http://"},
    {"well-behaved", nullptr, "listening on http://"},
    {"well-behaved", nullptr, "listening on http://"},
};

int open_descriptors() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
    ::closedir(dir);
  }
  return count;
}

// Children of any thread of this process, zombies included.
std::string children() {
  std::string out;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "children");
    std::string line;
    std::getline(in, line);
    out += line;
  }
  return out;
}

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The log holds this run's spawn record and the stand-in's line.
bool run_logged(const std::string& log, int pid, const char* line) {
  return holds(log, "\"sidecar_spawned\"") && holds(log, "\"sidecar_pid\":" + std::to_string(pid)) &&
         holds(log, line);
}

}  // namespace

int main(int argc, char** argv) {
  const long cycles = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000;
  if (cycles <= 0) {
    std::fprintf(stderr, "usage: service_soak [cycles]\n");
    return 2;
  }
  Sandbox sandbox;
  const fs::path old_log = sandbox.log.parent_path() / kPreviousLogFileName;
  const int baseline_fds = open_descriptors();
  std::map<std::string, int> counts;
  int failures = 0;
  auto fail = [&](long cycle, const Misbehaviour& m, const std::string& what) {
    std::fprintf(stderr, "cycle %ld (%s): %s\n", cycle, m.name, what.c_str());
    ++failures;
  };
  const auto began = std::chrono::steady_clock::now();

  for (long cycle = 0; cycle < cycles && failures < 10; ++cycle) {
    const Misbehaviour& m = kCycle[cycle % std::size(kCycle)];
    ++counts[m.name];
    std::error_code ec;
    fs::remove(sandbox.service_home / "standin-behaviour.json", ec);
    if (m.file) sandbox.behave(m.file);

    auto service = sandbox.start();
    const int first = child_pid(*service);
    if (first == 0) {
      fail(cycle, m, "the service did not start");
      continue;
    }
    if (!wait_for([&] { return run_logged(sandbox.read(sandbox.log), first, m.log_line); }))
      fail(cycle, m, "the first run's output is not in the log");

    if (auto restarted = restart_local_service(*service); !restarted)
      fail(cycle, m, "restart failed: " + restarted.error());
    const int second = child_pid(*service);
    if (!run_logged(sandbox.read(old_log), first, m.log_line)) fail(cycle, m, "the first run's log was lost at restart");
    if (second == 0 || !wait_for([&] { return run_logged(sandbox.read(sandbox.log), second, m.log_line); }))
      fail(cycle, m, "the second run's output is not in the log");

    if (auto stopped = stop_local_service(*service); !stopped) fail(cycle, m, "stop failed: " + stopped.error());
    service.reset();
    for (int pid : {first, second})
      if (pid != 0 && group_alive(pid)) fail(cycle, m, "process group " + std::to_string(pid) + " outlived the stop");
    if (auto left = children(); !left.empty()) fail(cycle, m, "children left: " + left);
    if (int fds = open_descriptors(); fds != baseline_fds)
      fail(cycle, m, std::to_string(fds - baseline_fds) + " descriptors leaked");
    if ((cycle + 1) % 100 == 0) {
      std::printf("%ld cycles done\n", cycle + 1);
      std::fflush(stdout);
    }
  }

  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::printf("service soak: %ld cycles (start, restart, stop) in %.1f s, %d failures\n", cycles, seconds, failures);
  for (const auto& [name, count] : counts) std::printf("  %-14s %d cycles\n", name.c_str(), count);
  return failures == 0 ? 0 : 1;
}
