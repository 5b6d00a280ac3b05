#pragma once
// The processes a child started, wherever they went since: a helper that left the child's
// process group (a session of its own) is still found by its ancestry, while its parent lives,
// and remembered once seen, so that it is found after its parent ended and it was handed to
// another. Plain system calls only: the group keeper and the child reaper use it too, without the core
// library.
#include <sys/types.h>

#include <vector>

namespace kel::platform {

class ProcessTree {
 public:
  // Adds every process below `root` (0: none) and below each known process that is still the
  // same process; forgets those that ended.
  void watch(pid_t root);
  // `signal` to every known process that is still the same process, but those in process
  // group `signalled` (0: none), which had it already; answers how many.
  int signal(int sig, pid_t signalled = 0);
  // Signals what is known and looks again, until two looks in a row find nothing living below
  // `root` or known that the signal reaches (about 2 s at most), so that a child one of them
  // started, or handed to `root` as it ended, goes too. Meant for a signal that ends them.
  void kill_all(pid_t root, int sig);
  // Every known process, as last looked at.
  std::vector<pid_t> pids() const;

 private:
  struct Seen {
    pid_t pid;
    unsigned long long start;  // clock ticks after boot: a reused id is another process
  };
  bool known(pid_t pid) const;
  void add_below(pid_t parent, std::vector<pid_t>& queue);
  std::vector<Seen> seen_;
};

// The start time of `pid` in clock ticks after boot; 0 when there is no such process, or it
// has ended (all its threads) and waits to be reaped.
unsigned long long process_start_time(pid_t pid);

}  // namespace kel::platform
