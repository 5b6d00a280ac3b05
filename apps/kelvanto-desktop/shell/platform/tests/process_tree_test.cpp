#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include <fstream>
#include <string>

#include "kelvanto/platform/process_tree.hpp"

using kel::platform::ProcessTree;

namespace {

// Makes us a subreaper, as the child reaper is, and starts a leader of a group of its own below
// us, with `ready` a pipe between us: answers its pid, 0 in the leader. Ends 2 when it cannot.
pid_t start_a_leader_below_us(int ready[2]) {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0 || ::pipe(ready) != 0) ::_exit(2);
  const pid_t leader = ::fork();
  if (leader < 0) ::_exit(2);
  if (leader == 0) ::setpgid(0, 0);
  return leader;
}

// Whether any thread of `pid` still runs (one that ended and waits to be reaped does not).
bool runs(pid_t pid);

// In a forked subreaper, as the child reaper is: a leader killed with its group while its
// helper, in a session of its own, waits; then kill_all below ourselves. The leader often ends
// during the look, handing the helper to us after our list of children was read. Ends 0 when
// nothing runs once kill_all returned, 1 when the helper was left running, 2 when the setup
// failed.
[[noreturn]] void kill_a_leader_and_all_below() {
  int ready[2];
  const pid_t leader = start_a_leader_below_us(ready);
  if (leader == 0) {
    const pid_t helper = ::fork();
    if (helper == 0) {
      ::setsid();
      const pid_t self = ::getpid();
      (void)!::write(ready[1], &self, sizeof self);
      for (;;) ::pause();
    }
    // Ending closes the pipe: a helper that could not start is a setup that failed.
    if (helper < 0) ::_exit(2);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  pid_t helper = 0;
  if (::read(ready[0], &helper, sizeof helper) != sizeof helper) ::_exit(2);
  ::kill(-leader, SIGKILL);
  ProcessTree().kill_all(::getpid(), SIGKILL);
  const bool left = runs(helper);
  ::kill(helper, SIGKILL);
  // Both come to us as they end: none is left behind, not even as a zombie.
  while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
  }
  ::_exit(left ? 1 : 0);
}

// Whether any thread of `pid` still runs (one that ended and waits to be reaped does not).
bool runs(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (!dir) return false;
  bool any = false;
  while (const dirent* task = ::readdir(dir)) {
    if (task->d_name[0] == '.') continue;
    std::ifstream in(tasks + "/" + task->d_name + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X')
      any = true;
  }
  ::closedir(dir);
  return any;
}

void* wait_forever(void*) {
  for (;;) ::pause();
}

// In a forked subreaper: a leader of two threads, whose helper (started by its first thread, in
// a session of its own) waits. With `first_ends`, the leader's first thread ends (the process
// runs on in the other) and kill_all alone must end them; else the leader's group is killed
// just before. Either way the first thread shows as ended while the other still holds the
// helper, which reaches us only when that one ends. Ends 0 when nothing runs once kill_all
// returned, 1 when something was left running, 2 when the setup failed.
[[noreturn]] void kill_a_leader_of_threads_and_all_below(bool first_ends) {
  int ready[2];
  const pid_t leader = start_a_leader_below_us(ready);
  if (leader == 0) {
    pthread_t other;
    if (::pthread_create(&other, nullptr, wait_forever, nullptr) != 0) ::_exit(2);
    const pid_t helper = ::fork();
    if (helper == 0) {
      ::setsid();
      const pid_t self = ::getpid();
      (void)!::write(ready[1], &self, sizeof self);
      for (;;) ::pause();
    }
    if (helper < 0) ::_exit(2);
    // The first thread alone ends, without unwinding what the test's frames hold.
    if (first_ends) ::syscall(SYS_exit, 0);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  pid_t helper = 0;
  if (::read(ready[0], &helper, sizeof helper) != sizeof helper) ::_exit(2);
  if (first_ends) {
    // Until the leader's first thread has ended.
    for (;;) {
      std::ifstream in("/proc/" + std::to_string(leader) + "/stat");
      std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const auto close = stat.rfind(')');
      if (close == std::string::npos || close + 2 >= stat.size()) ::_exit(2);
      if (stat[close + 2] == 'Z') break;
      ::usleep(1000);
    }
  } else {
    ::kill(-leader, SIGKILL);
  }
  ProcessTree().kill_all(::getpid(), SIGKILL);
  const bool left = runs(leader) || runs(helper);
  ::kill(leader, SIGKILL);
  ::kill(helper, SIGKILL);
  // Both come to us as they end, the helper too: none is left behind, not even as a zombie.
  while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
  }
  ::_exit(left ? 1 : 0);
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

// A process of several threads hands its children up only when its last thread ends, while its
// first thread, whose state /proc shows for it, may show as ended long before.
TEST(ProcessTree, KillAllEndsAProcessOfThreadsAndWhatItHandsUpOnlyAsItsLastThreadEnds) {
  for (const bool first_ends : {true, false}) {
    // Killed with its group, the leader's first thread ends before the other in about a round of
    // each four.
    for (int round = 0; round < (first_ends ? 3 : 40); ++round) {
      const pid_t root = ::fork();
      ASSERT_GE(root, 0);
      if (root == 0) kill_a_leader_of_threads_and_all_below(first_ends);
      int raw = 0;
      ASSERT_EQ(::waitpid(root, &raw, 0), root);
      ASSERT_TRUE(WIFEXITED(raw));
      ASSERT_NE(WEXITSTATUS(raw), 2) << "round " << round << " could not be set up";
      ASSERT_EQ(WEXITSTATUS(raw), 0) << (first_ends ? "first thread ended" : "group killed") << ", round "
                                     << round << ": left running";
    }
  }
}
