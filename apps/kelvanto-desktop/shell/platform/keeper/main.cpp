// kelvanto-group-keeper PGID: ends the process group PGID, and every process its leader started
// (a helper in a session of its own included), when the program that started it ends, however
// it ends. The program holds the writing end of our standard input: one byte means the leader
// has ended and was stopped, and what it left goes now; end of file without it means the
// program is gone (killed, crashed) and everything goes with it. The parent-death signal
// reaches only the program's direct child; this reaches the rest. Below a leader that lives,
// every process is found by its ancestry (the leader adopts what its children leave behind);
// the tree is looked at every quarter second, so that what is orphaned when the leader ends is
// still known.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "../linux/process_tree.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  char* end = nullptr;
  const long group = std::strtol(argv[1], &end, 10);
  if (end == argv[1] || *end != '\0' || group <= 1) return 2;
  // A terminal's signals are not our cue; only the pipe is.
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGHUP, SIG_IGN);
  ::signal(SIGQUIT, SIG_IGN);
  const auto leader = static_cast<pid_t>(group);
  // The leader's id is looked below only while it is still the leader: once it has ended and
  // been reaped, another process may take its id.
  const unsigned long long leader_start = kel::platform::process_start_time(leader);
  const auto root = [&] { return leader_start != 0 && kel::platform::process_start_time(leader) == leader_start ? leader : 0; };
  kel::platform::ProcessTree tree;
  tree.watch(root());
  char byte = 0;
  for (;;) {
    pollfd in = {STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&in, 1, 250);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      tree.watch(root());
      continue;
    }
    ssize_t got;
    do got = ::read(STDIN_FILENO, &byte, 1);
    while (got < 0 && errno == EINTR);
    if (got != 1) ::kill(-leader, SIGKILL);
    // Let go or not, nothing the leader started outlives it.
    tree.kill_all(root(), SIGKILL);
    return 0;
  }
}
