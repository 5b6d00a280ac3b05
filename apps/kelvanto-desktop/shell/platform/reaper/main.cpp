// kelvanto-child-reaper REPORT PATH ARGV0 ARGS...: stands between the program and a child that
// dies with it. It is the child subreaper (set before its exec), so whatever the child's own
// children leave behind comes here and is reaped at once, where the child itself would leave it
// a zombie until it ended. The child runs PATH in a group of its own, as its leader, with this
// environment and these streams; its pid, then the errno of a failed start, go to the program on
// REPORT as {kind, value} pairs of ints (1: the pid, 0: an errno). Signals sent here go on to
// the child, and its end is ours: the same exit code, or the same signal, once everything below
// us (what is left of its group, what it detached) has been killed.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>  // environ too (C++ compilers define _GNU_SOURCE)

#include <cerrno>
#include <cstdlib>

#include "kelvanto/platform/process_tree.hpp"

namespace {

void report(int fd, int kind, int value) {
  const int record[2] = {kind, value};
  (void)!::write(fd, record, sizeof record);
}

[[noreturn]] void end_as(int raw) {
  if (WIFSIGNALED(raw)) {
    const int sig = WTERMSIG(raw);
    // The same signal, without a core file of ours.
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    ::signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::kill(::getpid(), sig);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::_exit(128 + sig);
  }
  ::_exit(WIFEXITED(raw) ? WEXITSTATUS(raw) : 127);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 127;
  char* end = nullptr;
  const long fd = std::strtol(argv[1], &end, 10);
  if (end == argv[1] || *end != '\0' || fd < 3) return 127;
  const int out = static_cast<int>(fd);
  ::fcntl(out, F_SETFD, FD_CLOEXEC);
  // Every signal waits for sigwaitinfo below; the child gets the mask we came with.
  sigset_t all, old;
  sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, &old);
  const pid_t self = ::getpid();
  // The program's end reaches us as a signal of our own rather than the SIGKILL we came with, so
  // that everything below us goes first: once we are gone, what the child left in a session of its
  // own is nobody's to find.
  const int parent_gone = SIGRTMIN + 1;
  pid_t child_pid = 0;
  const pid_t parent = ::getppid();
  if (::prctl(PR_SET_PDEATHSIG, parent_gone) != 0 || ::getppid() != parent) ::kill(self, parent_gone);
  const auto end_all_below = [&] {
    if (child_pid > 0) ::kill(-child_pid, SIGKILL);
    kel::platform::ProcessTree().kill_all(self, SIGKILL);
  };
  child_pid = ::fork();
  const pid_t child = child_pid;
  if (child < 0) {
    report(out, 0, errno);
    return 127;
  }
  if (child == 0) {
    int err = 0;
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
      err = errno;
    } else if (::getppid() != self) {
      err = ESRCH;
    } else if (::setpgid(0, 0) != 0) {
      err = errno;
    } else {
      report(out, 1, ::getpid());
      ::sigprocmask(SIG_SETMASK, &old, nullptr);
      ::execve(argv[2], argv + 3, environ);
      err = errno;
    }
    report(out, 0, err);
    ::_exit(127);
  }
  ::close(out);
  // The child's streams are its own: none held open here.
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int i = 0; i < 3 && null >= 0; ++i) ::dup2(null, i);
  if (null > 2) ::close(null);
  for (;;) {
    siginfo_t info;
    const int sig = ::sigwaitinfo(&all, &info);
    if (sig < 0) continue;
    // From the program's end (the kernel names the ending program as the sender) or from the
    // check above; the same signal from anyone else goes on to the child as any other.
    if (sig == parent_gone && (info.si_pid == parent || info.si_pid == self)) {
      end_all_below();
      ::_exit(128 + SIGKILL);
    }
    if (sig != SIGCHLD) {
      ::kill(child, sig);
      continue;
    }
    // Each ended child is looked at before it is collected: the child's own end is collected
    // only after its group is killed. Collected first, its pid (the group's id) would be free to
    // be taken by a new process, and the kill would reach that process's group instead.
    for (;;) {
      siginfo_t ended{};
      if (::waitid(P_ALL, 0, &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid == 0) break;
      int raw = 0;
      if (ended.si_pid != child) {
        (void)::waitpid(ended.si_pid, &raw, WNOHANG);
        continue;
      }
      // Nothing the child started outlives it, however it ended: what is left of its group,
      // and what it detached, which we adopted (a helper in a session of its own included).
      end_all_below();
      while (::waitpid(child, &raw, 0) < 0 && errno == EINTR) {
      }
      end_as(raw);
    }
  }
}
