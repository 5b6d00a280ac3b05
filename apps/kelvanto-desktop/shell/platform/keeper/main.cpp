// kelvanto-group-keeper PGID [ROOT]: ends the process group PGID, and every process below ROOT
// (the leader, or the reaper above it that adopts what the leader's children leave behind; by
// default the leader), which is every process the leader started
// (a helper in a session of its own included), when the program that started it ends, however
// it ends. The program holds the writing end of our standard input: one byte means the leader
// has ended and was stopped, and what it left goes now; end of file without it means the
// program is gone (killed, crashed) and everything goes with it. The parent-death signal
// reaches only the program's direct child; this reaches the rest. Below a root that lives,
// every process is found by its ancestry (the root adopts what its children leave behind);
// the tree is looked at every quarter second, so that what is orphaned when the root ends is
// still known.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "kelvanto/platform/process_tree.hpp"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) return 2;
  const auto number = [](const char* text) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return end == text || *end != '\0' || value <= 1 ? 0L : value;
  };
  const long group = number(argv[1]);
  const long top = argc == 3 ? number(argv[2]) : group;
  if (group == 0 || top == 0) return 2;
  // A terminal's signals are not our cue, nor a TERM from whoever ends the program's tree (an
  // update's guard): only the pipe is, and what it asks for is finished whoever else is at it.
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGHUP, SIG_IGN);
  ::signal(SIGQUIT, SIG_IGN);
  ::signal(SIGTERM, SIG_IGN);
  const auto leader = static_cast<pid_t>(group);
  const auto above = static_cast<pid_t>(top);
  // The root's id is looked below only while it is still the same process: once it has ended
  // and been reaped, another process may take its id.
  const unsigned long long root_start = kel::platform::process_start_time(above);
  const auto root = [&] { return root_start != 0 && kel::platform::process_start_time(above) == root_start ? above : 0; };
  kel::platform::ProcessTree tree;
  tree.watch(root());
  char byte = 0;
  for (;;) {
    pollfd in = {STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&in, 1, 250);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      const pid_t now = root();
      tree.watch(now);
      // A root that ended leaves nothing below it: a reaper that ends as it should has killed
      // it all already, and one that was killed cannot, so what it had adopted goes here,
      // without waiting for the program to notice.
      if (now == 0 && root_start != 0) tree.kill_all(0, SIGKILL);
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
