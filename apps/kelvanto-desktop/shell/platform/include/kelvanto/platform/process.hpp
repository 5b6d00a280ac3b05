#pragma once
// Process control: children started from an argument vector (never a shell) into a process
// group of their own, so that stopping one ends everything it started (what left the group
// too); standard streams
// connected to the null device, a pipe, or a descriptor of ours (the service log).
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvanto/core/result.hpp"

namespace kel::platform {

struct Stream {
  enum class Kind { Null, Pipe, Fd };
  Kind kind = Kind::Null;
  int fd = -1;  // Kind::Fd: duplicated into the child; the caller keeps its own

  static Stream null() { return {}; }
  static Stream pipe() { return {Kind::Pipe, -1}; }
  static Stream to_fd(int fd) { return {Kind::Fd, fd}; }
};

struct ProcessSpec {
  // A path with a slash is used as it is; a bare name is looked up on PATH.
  std::filesystem::path program;
  std::vector<std::string> args;  // after the program's own name
  // The whole environment as "NAME=value" entries.
  std::vector<std::string> env;
  Stream in = Stream::null();  // Pipe: the caller holds the writing end
  Stream out = Stream::null();
  Stream err = Stream::null();
  // The child is killed when this process ends, however it ends, with everything it started
  // (Linux: the parent-death signal and a keeper of its tree; Windows: a job object that kills
  // its processes when its last handle closes).
  bool die_with_parent = false;
};

struct ExitStatus {
  std::optional<int> code;    // ended by exit()
  std::optional<int> signal;  // ended by a signal
  // "exit code: 3" or "signal: 9".
  std::string text() const;
  bool success() const { return code && *code == 0; }
};

class Process {
 public:
  virtual ~Process() = default;
  virtual int id() const = 0;
  // Without waiting: none while it runs, its status once it ended (remembered).
  virtual Result<std::optional<ExitStatus>> try_wait() = 0;
  // Sends `signal` to every process of its tree: its group, and every process it started that
  // left the group (a session of its own), as far as it was seen (note_tree); a tree that is
  // gone counts as done.
  virtual Status signal_tree(int signal) = 0;
  // Looks at what it has started so far, so that a process orphaned when it ends is still
  // known as part of its tree. Windows: nothing to do (its job holds the whole tree).
  virtual void note_tree() {}
  // The caller's ends of the pipes that were asked for, else -1. Closing stdin is the
  // child's cue that its parent is gone.
  virtual int stdin_fd() const = 0;
  virtual int stdout_fd() const = 0;
  virtual int stderr_fd() const = 0;
  virtual void close_stdin() = 0;
};

struct SpawnError {
  int os_error = 0;
  std::string text;  // os_error_text of it
};

class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  virtual Result<std::unique_ptr<Process>, SpawnError> spawn(const ProcessSpec& spec) = 0;
};

// Linux: posix_spawn into a new process group; a child that dies with us also adopts what its
// children leave behind. Windows: CreateProcessW without a console window, only the three
// standard handles inherited, in a job of its own; "signalling the tree" ends it with taskkill,
// then ends its job (whatever left the tree's ancestry), or the child alone without a job.
ProcessLauncher& system_processes();

#ifdef _WIN32
// One argument quoted for a Windows command line so that the C runtime reads it back unchanged.
std::wstring command_line_argument(std::wstring_view arg);
#endif

// The program a bare name starts: the first executable regular file of that name in the
// folders of PATH ("/bin:/usr/bin" when PATH is unset; an empty entry is the current folder).
// Windows: the system's own program search, with ".exe" added to a name without an extension.
std::optional<std::filesystem::path> find_on_path(std::string_view name);

struct CaptureLimits {
  std::chrono::milliseconds deadline{0};  // 0: none
  // Output kept per stream; past it the run ends as OutputLimit (stop) or the oldest bytes
  // are dropped (keep_tail).
  std::size_t max_bytes = 1024 * 1024;
  bool keep_tail = false;
};

struct CapturedRun {
  enum class Outcome { Exited, Timeout, ReadFailed, OutputLimit };
  Outcome outcome = Outcome::Exited;
  ExitStatus status;  // Exited
  std::string out;
  std::string err;
  std::string error_text;  // ReadFailed
  bool reaped = false;     // the others: the child was killed and waited for
};

// Reads the child's piped output under the limits, then waits for it. A child that outlives
// the deadline, fails a read or passes the cap has its group killed and is waited for.
CapturedRun capture(Process& process, const CaptureLimits& limits);

// ---- Fake (kel_platform_fake) -------------------------------------------------------------

// Scripted children: each spawn takes the next script (or the default) and records its spec.
struct FakeScript {
  std::optional<SpawnError> spawn_error;
  // The child ends on its own after this many polls (none: it runs until a signal ends it).
  std::optional<int> exits_after_polls;
  int exit_code = 0;
  // Signals that end it; a child that ignores everything never ends.
  bool ends_on_term = true;
  bool ends_on_kill = true;
  // try_wait fails with this text.
  std::optional<std::string> wait_error;
};

class FakeProcessLauncher final : public ProcessLauncher {
 public:
  Result<std::unique_ptr<Process>, SpawnError> spawn(const ProcessSpec& spec) override;
  void push(FakeScript script);
  std::vector<ProcessSpec> spawned;   // every spec, in order
  std::vector<int> signals;           // every signal sent to any fake group, in order
  FakeScript default_script;

 private:
  std::vector<FakeScript> scripts_;
  int next_pid_ = 40000;
};

}  // namespace kel::platform
