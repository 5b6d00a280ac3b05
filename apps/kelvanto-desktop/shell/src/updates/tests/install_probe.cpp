// A small program that stands in for Kelvanto in install-tree tests: it starts, recovers,
// installs, guards and confirms with the program's own update code, and appends what it did to
// the file named by KELVANTO_PROBE_LOG. The tree's file "behaviour" makes a new version fail:
// "exit" ends it at once, "hang" makes it wait without confirming ("hang-with-service": with a
// child in a group of its own; "hang-with-helpers": with a service started as the program starts
// its own, which starts helpers, one in a session of its own; "hang-with-helpers-alone": the same
// with neither the keeper nor the reaper beside it, so that only the guard is left to end them).
//
//   install_probe                      start (and confirm an update on probation)
//   install_probe install ASSET V      install the asset of version V
#include <unistd.h>  // environ too (C++ compilers define _GNU_SOURCE)

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <string>

#include "kelvanto/core/fs.hpp"
#include "kelvanto/platform/process.hpp"
#include "updates/install.hpp"

namespace {

void note(const std::string& line) {
  const char* log = std::getenv("KELVANTO_PROBE_LOG");
  if (!log) return;
  if (std::FILE* f = std::fopen(log, "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

std::string read_line(const std::filesystem::path& file) {
  auto text = kel::read_file(file);
  std::string s = text ? *text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kel::updates;
  if (argc > 1 && argv[1] == kGuardArgument) return run_update_guard(argc, argv);
  const bool probation = std::getenv(kConfirmFdVariable.data()) != nullptr;
  auto failure = prepare_update_start();
  auto tree = running_install_tree();
  const std::string version = tree ? read_line(*tree / kTreeVersionFile) : "none";
  note("start " + version + (failure ? " " + *failure : ""));
  if (probation) {
    const std::string behaviour = tree ? read_line(*tree / "behaviour") : "";
    if (behaviour == "exit") return 3;
    const bool helpers = behaviour == "hang-with-helpers" || behaviour == "hang-with-helpers-alone";
    if (behaviour == "hang" || behaviour == "hang-with-service" || helpers) {
      note("waiting " + std::to_string(::getpid()));
      if (behaviour == "hang-with-service") {
        // A child in a process group of its own, as the local service is; its pid goes to the log.
        const pid_t child = ::fork();
        if (child == 0) {
          ::setpgid(0, 0);
          for (;;) ::pause();
        }
        ::setpgid(child, child);
        note("service " + std::to_string(child));
      }
      if (behaviour == "hang-with-helpers-alone")
        for (const char* helper : {"kelvanto-group-keeper", "kelvanto-child-reaper"})
          std::filesystem::remove(std::filesystem::read_symlink("/proc/self/exe").parent_path() / helper);
      if (helpers) {
        // The service as the program starts it (dying with it, below the reaper, kept by the
        // keeper), with a helper in its group and one in a session of its own; their pids go to
        // the log.
        kel::platform::ProcessSpec spec;
        spec.program = "/bin/sh";
        const char* log = std::getenv("KELVANTO_PROBE_LOG");
        spec.args = {"-c", "sleep 600 & echo \"helper $!\" >> \"$1\"; setsid sleep 600 & echo \"helper $!\" >> \"$1\"; "
                           "echo \"helper $$\" >> \"$1\"; echo helpers >> \"$1\"; wait",
                     "service", log ? log : "/dev/null"};
        for (char** e = environ; *e; ++e) spec.env.emplace_back(*e);
        spec.die_with_parent = true;
        static auto service = kel::platform::system_processes().spawn(spec);
        if (!service) note("service failed: " + service.error().text);
      }
      for (;;) ::pause();
    }
  }
  if (argc == 4 && std::string(argv[1]) == "install" && !probation && !failure) {
    auto installed = tree_installer(tree).launch(argv[2], argv[3]);
    note("install failed: " + (installed ? std::string("returned") : installed.error()));
    return 1;
  }
  confirm_update_start(tree);
  note("running " + version);
  // Which program runs: after a repair, the install path's, not the tree that was put aside.
  std::error_code ec;
  note("exe " + std::filesystem::read_symlink("/proc/self/exe", ec).string());
  return 0;
}
