#include "kelvanto/platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture.hpp"
#include "kelvanto/core/fs.hpp"
#include "kelvanto/platform/process_tree.hpp"

namespace kel::platform {

namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The keeper of a child's group (keeper/main.cpp): it kills the group when our end of its
// stdin closes without the byte that lets it go, that is when this process ends however it ends.
struct GroupKeeper {
  pid_t pid = -1;
  int fd = -1;
};

// `pid` is the process we wait for, `child` the one asked for, the leader of its own group:
// the same process, or its parent is our reaper (reaper/main.cpp), which ends as it ends.
class PosixProcess final : public Process {
 public:
  PosixProcess(pid_t pid, pid_t child, int in, int out, int err, GroupKeeper keeper = {})
      : pid_(pid), child_(child), in_(in), out_(out), err_(err), keeper_(keeper) {}
  ~PosixProcess() override {
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
    // An ended child that was never waited for would stay a zombie.
    if (!status_) {
      int raw = 0;
      (void)::waitpid(pid_, &raw, WNOHANG);
    }
    if (keeper_.pid > 0) {
      // Let the keeper go once the child has ended (its holder stops the rest of the group
      // first); a child still running is ended with its group, as if we had gone.
      const char go = 1;
      // A keeper already gone (killed by someone else) must not raise SIGPIPE here.
      if (status_) (void)!::send(keeper_.fd, &go, 1, MSG_NOSIGNAL);
      close_fd(keeper_.fd);
      int raw = 0;
      while (::waitpid(keeper_.pid, &raw, 0) < 0 && errno == EINTR) {
      }
    }
  }
  int id() const override { return child_; }

  Result<std::optional<ExitStatus>> try_wait() override {
    if (status_) return status_;
    int raw = 0;
    pid_t r;
    do r = ::waitpid(pid_, &raw, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r < 0) return fail(os_error_text(errno));
    if (r == 0) return std::optional<ExitStatus>();
    ExitStatus status;
    if (WIFEXITED(raw)) status.code = WEXITSTATUS(raw);
    else if (WIFSIGNALED(raw)) status.signal = WTERMSIG(raw);
    status_ = status;
    return status_;
  }

  Status signal_tree(int sig) override {
    note_tree();
    // The group keeps the child's id as long as any member lives, even after the child ended.
    if (::kill(-child_, sig) != 0 && errno != ESRCH) return fail(os_error_text(errno));
    // And those that left it: a helper in a session of its own, found by its ancestry.
    (void)tree_.signal(sig, child_);
    return {};
  }

  void note_tree() override { tree_.watch(status_ ? 0 : pid_); }

  int stdin_fd() const override { return in_; }
  int stdout_fd() const override { return out_; }
  int stderr_fd() const override { return err_; }
  void close_stdin() override { close_fd(in_); }

 private:
  pid_t pid_;
  pid_t child_;
  int in_, out_, err_;
  GroupKeeper keeper_;
  std::optional<ExitStatus> status_;
  ProcessTree tree_;  // what the child started, as last seen
};

class SpawnActions {
 public:
  SpawnActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  posix_spawn_file_actions_t* get() { return &actions_; }
  bool ok() const { return ok_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

// The child's side of spawn_dying_with_parent, on the parent's borrowed memory: system calls
// only, nothing of the parent's written (errno aside, which the parent reads only when there was
// no child), and it never returns: it becomes `path` (or the reaper, `reaper_argv` given, which
// starts `path` below itself) or ends, its errno written to `report` as {0, errno}.
// Never inlined: its locals then live below the parent's frame, never in slots of it that the
// compiler could share with what the parent reads after the child's exec (the signal mask).
[[noreturn, gnu::noinline]] void become_dying_child(int report, pid_t parent, const char* path, char* const argv[],
                                     char* const envp[], const int stdio[3], const sigset_t& defaults,
                                     char* const reaper_argv[]) {
  int err = 0;
  // It adopts whatever its own children leave behind (kept across the exec), so that everything
  // it starts stays below it while it lives and is found there when it is stopped; the reaper
  // also reaps them.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    err = errno;
  } else if (::getppid() != parent) {
    err = ESRCH;  // this process ended before the request: then the child goes at once
  } else if (::setpgid(0, 0) != 0) {
    err = errno;
  }
  for (int i = 0; i < 3 && err == 0; ++i) {
    // dup2 onto itself keeps close-on-exec: clear it, or the exec would close the stream.
    if (stdio[i] == i ? ::fcntl(i, F_SETFD, 0) < 0 : ::dup2(stdio[i], i) < 0) err = errno;
  }
  if (err == 0) {
    ::close_range(3, static_cast<unsigned>(report) - 1, 0);
    ::close_range(static_cast<unsigned>(report) + 1, ~0U, 0);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
      // Every handler of ours goes too, not just the ones asked for: once the mask is cleared a
      // signal would run it here, on borrowed memory (the exec resets them all anyway).
      struct sigaction now {};
      if (sigismember(&defaults, sig) == 1 ||
          (::sigaction(sig, nullptr, &now) == 0 && now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN))
        ::sigaction(sig, &dfl, nullptr);
    }
    sigset_t empty;
    sigemptyset(&empty);
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);
    if (!reaper_argv) {
      ::execve(path, argv, envp);
    } else if (::fcntl(report, F_SETFD, 0) == 0) {
      ::execve(reaper_argv[0], reaper_argv, envp);
    }
    err = errno;
  }
  const int record[2] = {0, err};
  (void)!::write(report, record, sizeof record);
  ::_exit(127);
}

// vfork and exec for a child that must die with this process (SIGKILL when it ends, however
// it ends), which posix_spawn cannot ask for. `stdio` are the descriptors the child gets as
// 0, 1 and 2. Answers 0 or the errno of the failed step, as posix_spawn does. vfork rather than
// fork: a fork copies the page tables of the whole program, webview and all, which held the
// main loop for up to a tenth of a second; like posix_spawn, the child borrows our memory until
// its exec (become_dying_child keeps to what that allows). Every signal stays blocked in it
// until its handlers are the defaults, so none of ours runs on the borrowed stack. The signal
// goes when the thread that spawned ends: children that must outlive a call are spawned from
// the long-lived threads (the main loop, the runtime's pools). With `reaper` (reaper/main.cpp),
// `pid` is the reaper's and `child` the process that runs `path`; else both are the child.
int spawn_dying_with_parent(pid_t& pid, pid_t& child, const char* path, char* const argv[], char* const envp[],
                            const int stdio[3], const sigset_t& defaults, const std::filesystem::path& reaper) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  const pid_t parent = ::getpid();
  // The reaper's arguments, made before the fork: the report's descriptor, `path`, then argv.
  std::string reaper_text = reaper.string(), report_text = std::to_string(report[1]), path_text = path;
  std::vector<char*> reaper_argv;
  if (!reaper.empty()) {
    reaper_argv = {reaper_text.data(), report_text.data(), path_text.data()};
    for (char* const* a = argv; *a; ++a) reaper_argv.push_back(*a);
    reaper_argv.push_back(nullptr);
  }
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  // NOLINTNEXTLINE(clang-analyzer-security.insecureAPI.vfork): the child keeps to vfork's rules.
  pid = ::vfork();
  if (pid == 0) become_dying_child(report[1], parent, path, argv, envp, stdio, defaults, reaper_argv.empty() ? nullptr : reaper_argv.data());
  const int fork_error = pid < 0 ? errno : 0;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(report[1]);
  if (fork_error != 0) {
    ::close(report[0]);
    return fork_error;
  }
  // Records until every exec has closed the pipe: the reaper's child's pid, an errno.
  int err = 0;
  child = reaper.empty() ? pid : 0;
  for (;;) {
    int record[2];
    const ssize_t got = ::read(report[0], record, sizeof record);
    if (got < 0 && errno == EINTR) continue;
    if (got != ssize_t(sizeof record)) break;
    if (record[0] == 1) {
      child = record[1];
    } else {
      err = record[1];
    }
  }
  ::close(report[0]);
  if (err == 0 && child > 0) return 0;
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  return err != 0 ? err : ECHILD;
}

// A helper program of ours beside our own executable (the program's and the tests' alike).
std::filesystem::path helper_program(const char* name) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return self.parent_path() / name;
}

std::filesystem::path keeper_program() { return helper_program("kelvanto-group-keeper"); }

// The reaper, when it is there; without it the child is started directly and reaps nothing it
// adopts, which is said once.
std::filesystem::path reaper_program() {
  std::filesystem::path program = helper_program("kelvanto-child-reaper");
  if (!program.empty() && ::access(program.c_str(), X_OK) == 0) return program;
  static std::atomic<bool> said{false};
  if (!said.exchange(true)) std::fprintf(stderr, "[kelvanto] no reaper beside the program (%s)\n", program.c_str());
  return {};
}

// Starts the keeper of `group` (and of every process below `root`, the leader or its reaper) in
// a group of its own (a terminal's signals to ours miss it), with nothing of ours but the reading
// end of its pipe. A keeper that cannot start leaves the group to the parent-death signal of its
// leader alone, and says so once.
GroupKeeper keep_group(pid_t group, pid_t root) {
  GroupKeeper keeper;
  const std::filesystem::path program = keeper_program();
  int p[2];
  // A socket rather than a pipe, so that letting a dead keeper go can be told not to signal.
  if (program.empty() || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p) != 0) return keeper;
  int rc = 0;
  SpawnActions actions;
  posix_spawnattr_t attr;
  if (!actions.ok()) rc = ENOMEM;
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(actions.get(), p[0], 0);
  if (rc == 0) rc = ::posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
  if (rc == 0) rc = ::posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);
  if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
  if (rc == 0) rc = ::posix_spawnattr_init(&attr);
  if (rc == 0) {
    sigset_t empty;
    sigemptyset(&empty);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    ::posix_spawnattr_setpgroup(&attr, 0);
    ::posix_spawnattr_setsigmask(&attr, &empty);
    std::string arg0 = program.string(), arg1 = std::to_string(group), arg2 = std::to_string(root);
    char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
    char* envp[] = {nullptr};
    pid_t pid = 0;
    rc = ::posix_spawn(&pid, arg0.c_str(), actions.get(), &attr, argv, envp);
    ::posix_spawnattr_destroy(&attr);
    if (rc == 0) keeper = {pid, p[1]};
  }
  ::close(p[0]);
  if (keeper.pid < 0) {
    ::close(p[1]);
    static std::atomic<bool> said{false};
    if (!said.exchange(true))
      std::fprintf(stderr, "[kelvanto] no keeper for the service's process group (%s: %s)\n", program.c_str(),
                   os_error_text(rc).c_str());
  }
  return keeper;
}

class SystemLauncher final : public ProcessLauncher {
 public:
  Result<std::unique_ptr<Process>, SpawnError> spawn(const ProcessSpec& spec) override {
    auto failed = [](int err) { return tl::unexpected(SpawnError{err, os_error_text(err)}); };
    // Our ends of the pipes, and the child's ends that we close after the spawn.
    int ours[3] = {-1, -1, -1};
    int theirs[3] = {-1, -1, -1};
    auto close_all = [&] {
      for (int& fd : ours) close_fd(fd);
      for (int& fd : theirs) close_fd(fd);
    };
    const Stream* streams[3] = {&spec.in, &spec.out, &spec.err};
    SpawnActions actions;
    if (!actions.ok()) return failed(ENOMEM);
    int rc = 0;
    for (int i = 0; i < 3 && rc == 0; ++i) {
      switch (streams[i]->kind) {
        case Stream::Kind::Null:
          rc = ::posix_spawn_file_actions_addopen(actions.get(), i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
          break;
        case Stream::Kind::Fd:
          rc = ::posix_spawn_file_actions_adddup2(actions.get(), streams[i]->fd, i);
          break;
        case Stream::Kind::Pipe: {
          int p[2];
          if (::pipe2(p, O_CLOEXEC) != 0) {
            int err = errno;
            close_all();
            return failed(err);
          }
          ours[i] = i == 0 ? p[1] : p[0];
          theirs[i] = i == 0 ? p[0] : p[1];
          rc = ::posix_spawn_file_actions_adddup2(actions.get(), theirs[i], i);
          break;
        }
      }
    }
    // Nothing else of ours leaks into the child, whoever opened it without O_CLOEXEC.
    if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
    if (rc != 0) {
      close_all();
      return failed(rc);
    }

    posix_spawnattr_t attr;
    if (int e = ::posix_spawnattr_init(&attr); e != 0) {
      close_all();
      return failed(e);
    }
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGQUIT, SIGUSR1, SIGUSR2}) sigaddset(&defaults, sig);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    ::posix_spawnattr_setpgroup(&attr, 0);
    ::posix_spawnattr_setsigmask(&attr, &empty);
    ::posix_spawnattr_setsigdefault(&attr, &defaults);

    std::vector<std::string> argv_text;
    argv_text.push_back(spec.program.string());
    argv_text.insert(argv_text.end(), spec.args.begin(), spec.args.end());
    std::vector<char*> argv, envp;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_copy = spec.env;
    for (auto& e : env_copy) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0, child = 0;
    const std::string program = spec.program.string();
    const bool search = program.find('/') == std::string::npos;
    if (program.empty()) {
      rc = ENOENT;
    } else if (spec.die_with_parent) {
      int stdio[3] = {-1, -1, -1};
      for (int i = 0; i < 3 && rc == 0; ++i) {
        if (streams[i]->kind == Stream::Kind::Null) {
          stdio[i] = ::open("/dev/null", (i == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
          if (stdio[i] < 0) rc = errno;
        } else {
          stdio[i] = streams[i]->kind == Stream::Kind::Fd ? streams[i]->fd : theirs[i];
        }
      }
      const auto found = search ? find_on_path(program) : std::optional<std::filesystem::path>(program);
      if (rc == 0 && !found) rc = ENOENT;
      if (rc == 0) rc = spawn_dying_with_parent(pid, child, found->c_str(), argv.data(), envp.data(), stdio, defaults, reaper_program());
      for (int i = 0; i < 3; ++i)
        if (streams[i]->kind == Stream::Kind::Null && stdio[i] >= 0) ::close(stdio[i]);
    } else if (search) {
      rc = ::posix_spawnp(&pid, program.c_str(), actions.get(), &attr, argv.data(), envp.data());
    } else {
      rc = ::posix_spawn(&pid, program.c_str(), actions.get(), &attr, argv.data(), envp.data());
    }
    ::posix_spawnattr_destroy(&attr);
    for (int& fd : theirs) close_fd(fd);
    if (rc != 0) {
      for (int& fd : ours) close_fd(fd);
      return failed(rc);
    }
    if (!spec.die_with_parent) child = pid;
    const GroupKeeper keeper = spec.die_with_parent ? keep_group(child, pid) : GroupKeeper{};
    return std::unique_ptr<Process>(new PosixProcess(pid, child, ours[0], ours[1], ours[2], keeper));
  }
};

}  // namespace

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  const char* value = std::getenv("PATH");
  std::string_view folders = value ? value : "/bin:/usr/bin";
  for (;;) {
    const auto colon = folders.find(':');
    const std::string_view folder = folders.substr(0, colon);
    const std::filesystem::path candidate = std::filesystem::path(folder.empty() ? "." : folder) / name;
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    folders.remove_prefix(colon + 1);
  }
}

ProcessLauncher& system_processes() {
  static SystemLauncher launcher;
  return launcher;
}

CapturedRun capture(Process& process, const CaptureLimits& limits) {
  using Clock = detail::CaptureClock;
  CapturedRun run;
  const auto start = Clock::now();
  std::string* sinks[2] = {&run.out, &run.err};
  int fds[2] = {process.stdout_fd(), process.stderr_fd()};
  bool open[2] = {fds[0] >= 0, fds[1] >= 0};
  auto end_with = [&](CapturedRun::Outcome outcome) { return detail::end_capture(process, std::move(run), outcome); };
  char buffer[65536];
  while (open[0] || open[1]) {
    int timeout = -1;
    if (limits.deadline.count() > 0) {
      auto left = limits.deadline - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
      if (left.count() <= 0) return end_with(CapturedRun::Outcome::Timeout);
      timeout = static_cast<int>(left.count());
    }
    pollfd p[2];
    int n = 0, which[2];
    for (int i = 0; i < 2; ++i)
      if (open[i]) {
        p[n] = {fds[i], POLLIN, 0};
        which[n++] = i;
      }
    int ready = ::poll(p, static_cast<nfds_t>(n), timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      run.error_text = os_error_text(errno);
      return end_with(CapturedRun::Outcome::ReadFailed);
    }
    for (int k = 0; k < n; ++k) {
      if (p[k].revents == 0) continue;
      int i = which[k];
      ssize_t got = ::read(fds[i], buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        run.error_text = os_error_text(errno);
        return end_with(CapturedRun::Outcome::ReadFailed);
      }
      if (got == 0) {
        open[i] = false;
        continue;
      }
      sinks[i]->append(buffer, static_cast<std::size_t>(got));
      if (sinks[i]->size() > limits.max_bytes) {
        if (!limits.keep_tail) return end_with(CapturedRun::Outcome::OutputLimit);
        sinks[i]->erase(0, sinks[i]->size() - limits.max_bytes);
      }
    }
  }
  return detail::await_exit(process, std::move(run), limits, start);
}

}  // namespace kel::platform
