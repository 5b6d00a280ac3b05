// Preloaded into the child reaper by a test: notes, in the file KEL_REAPER_CALLS names, each
// signal it sends and each child it collects, in the order it does them, one line each:
// "<pid of the caller> kill <target> <signal>" or "<pid of the caller> collected <child>".
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

void note(const char* what, long a, long b) {
  const char* path = std::getenv("KEL_REAPER_CALLS");
  if (!path) return;
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  char line[96];
  const int n = std::snprintf(line, sizeof line, "%d %s %ld %ld\n", int(::getpid()), what, a, b);
  if (n > 0) (void)!::write(fd, line, std::size_t(n));
  ::close(fd);
}

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int kill(pid_t pid, int sig) {
  static const auto real = next<int (*)(pid_t, int)>("kill");
  note("kill", pid, sig);
  return real(pid, sig);
}

extern "C" pid_t waitpid(pid_t pid, int* status, int options) {
  static const auto real = next<pid_t (*)(pid_t, int*, int)>("waitpid");
  const pid_t got = real(pid, status, options);
  if (got > 0) note("collected", got, 0);
  return got;
}

extern "C" int waitid(idtype_t type, id_t id, siginfo_t* info, int options) {
  static const auto real = next<int (*)(idtype_t, id_t, siginfo_t*, int)>("waitid");
  const int got = real(type, id, info, options);
  if (got == 0 && info->si_pid > 0 && !(options & WNOWAIT)) note("collected", info->si_pid, 0);
  return got;
}
