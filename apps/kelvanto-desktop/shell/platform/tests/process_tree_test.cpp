#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kelvanto/platform/process_tree.hpp"

using kel::platform::ProcessTree;

namespace {

// In a forked subreaper, as the child reaper is: a leader killed with its group while its
// helper, in a session of its own, waits; then kill_all below ourselves. The leader often ends
// during the look, handing the helper to us after our list of children was read. Ends 0 when
// the helper went, 1 when it was left running, 2 when the setup failed.
[[noreturn]] void kill_a_leader_and_all_below() {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) ::_exit(2);
  int ready[2];
  if (::pipe(ready) != 0) ::_exit(2);
  const pid_t leader = ::fork();
  if (leader < 0) ::_exit(2);
  if (leader == 0) {
    ::setpgid(0, 0);
    if (::fork() == 0) {
      ::setsid();
      (void)!::write(ready[1], "x", 1);
      for (;;) ::pause();
    }
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  if (::read(ready[0], &byte, 1) != 1) ::_exit(2);
  ::kill(-leader, SIGKILL);
  ProcessTree().kill_all(::getpid(), SIGKILL);
  // What was killed ends at once and comes to us; what is still running after 2 s was missed.
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  for (int ended = 0; ended < 2;) {
    const pid_t got = ::waitpid(-1, nullptr, WNOHANG);
    if (got > 0) {
      ++ended;
      continue;
    }
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    if (got < 0 || now.tv_sec - start.tv_sec > 2) {
      ProcessTree left;
      left.watch(::getpid());
      left.signal(SIGKILL);
      ::_exit(1);
    }
    ::usleep(1000);
  }
  ::_exit(0);
}

}  // namespace

// The leader ends during the first look in a few rounds of each hundred, on an idle machine.
TEST(ProcessTree, KillAllFindsWhatALeaderEndingDuringTheLookHandedUp) {
  for (int round = 0; round < 300; ++round) {
    const pid_t root = ::fork();
    ASSERT_GE(root, 0);
    if (root == 0) kill_a_leader_and_all_below();
    int raw = 0;
    ASSERT_EQ(::waitpid(root, &raw, 0), root);
    ASSERT_TRUE(WIFEXITED(raw));
    ASSERT_NE(WEXITSTATUS(raw), 2) << "round " << round << " could not be set up";
    ASSERT_EQ(WEXITSTATUS(raw), 0) << "round " << round << " left the helper running";
  }
}
