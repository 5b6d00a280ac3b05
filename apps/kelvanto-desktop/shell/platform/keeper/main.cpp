// kelvanto-group-keeper PGID: ends the process group PGID when the program that started it
// ends, however it ends. The program holds the writing end of our standard input: one byte
// means the group was stopped and we may go; end of file without it means the program is gone
// (killed, crashed) and the group goes with it. The parent-death signal reaches only the
// program's direct child; this reaches everything that child started in its group.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  char* end = nullptr;
  const long group = std::strtol(argv[1], &end, 10);
  if (end == argv[1] || *end != '\0' || group <= 1) return 2;
  // A terminal's signals are not our cue; only the pipe is.
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGHUP, SIG_IGN);
  ::signal(SIGQUIT, SIG_IGN);
  char byte = 0;
  ssize_t got;
  do got = ::read(STDIN_FILENO, &byte, 1);
  while (got < 0 && errno == EINTR);
  if (got == 1) return 0;
  ::kill(-static_cast<pid_t>(group), SIGKILL);
  return 0;
}
