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

// The state letter of a stat file (a process's or one thread's); 0 when it cannot be read.
char state_in(const std::string& path) {
  std::ifstream in(path);
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : 0;
}

// Whether any thread of `pid` still runs (one that ended and waits to be reaped does not).
bool runs(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (!dir) return false;
  bool any = false;
  while (const dirent* task = ::readdir(dir)) {
    if (task->d_name[0] == '.') continue;
    const char state = state_in(tasks + "/" + task->d_name + "/stat");
    if (state != 0 && state != 'Z' && state != 'X') any = true;
  }
  ::closedir(dir);
  return any;
}

void* wait_forever(void*) {
  for (;;) ::pause();
}

enum class Leader {
  // Killed with its group just before kill_all: it often ends during the first look, handing
  // its helper to us after our list of children was read.
  OneThread,
  // Killed with its group too: its first thread, whose state /proc shows for the process, may
  // show as ended while the other still holds the helper, which reaches us only when that one
  // ends.
  TwoThreads,
  // Its first thread alone has ended, the process running on in the other: kill_all alone must
  // end it and its helper.
  TwoThreadsFirstEnded,
};

// In a forked subreaper, as the child reaper is: a leader of a group of its own, whose helper
// waits in a session of its own; then kill_all below ourselves. Ends 0 when nothing runs once
// kill_all returned, 1 when something was left running, 2 when the setup failed.
[[noreturn]] void kill_a_leader_and_all_below(Leader kind) {
  int ready[2];
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0 || ::pipe(ready) != 0) ::_exit(2);
  const pid_t leader = ::fork();
  if (leader < 0) ::_exit(2);
  if (leader == 0) {
    ::setpgid(0, 0);
    pthread_t other;
    if (kind != Leader::OneThread && ::pthread_create(&other, nullptr, wait_forever, nullptr) != 0) ::_exit(2);
    const pid_t helper = ::fork();
    if (helper == 0) {
      ::setsid();
      const pid_t self = ::getpid();
      (void)!::write(ready[1], &self, sizeof self);
      for (;;) ::pause();
    }
    // Ending closes the pipe: a helper that could not start is a setup that failed.
    if (helper < 0) ::_exit(2);
    // The first thread alone ends, without unwinding what the test's frames hold.
    if (kind == Leader::TwoThreadsFirstEnded) ::syscall(SYS_exit, 0);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  pid_t helper = 0;
  if (::read(ready[0], &helper, sizeof helper) != sizeof helper) ::_exit(2);
  if (kind == Leader::TwoThreadsFirstEnded) {
    for (char state; (state = state_in("/proc/" + std::to_string(leader) + "/stat")) != 'Z'; ::usleep(1000))
      if (state == 0) ::_exit(2);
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

void expect_rounds(Leader kind, int rounds) {
  SCOPED_TRACE(kind == Leader::OneThread ? "one thread" : kind == Leader::TwoThreads ? "two threads" : "first thread ended");
  for (int round = 0; round < rounds; ++round) {
    const pid_t root = ::fork();
    ASSERT_GE(root, 0);
    if (root == 0) kill_a_leader_and_all_below(kind);
    int raw = 0;
    ASSERT_EQ(::waitpid(root, &raw, 0), root);
    ASSERT_TRUE(WIFEXITED(raw));
    ASSERT_NE(WEXITSTATUS(raw), 2) << "round " << round << " could not be set up";
    ASSERT_EQ(WEXITSTATUS(raw), 0) << "round " << round << " left the leader or its helper running";
  }
}

}  // namespace

// The leader ends during the first look in a few rounds of each hundred, on an idle machine.
TEST(ProcessTree, KillAllFindsWhatALeaderEndingDuringTheLookHandedUp) { expect_rounds(Leader::OneThread, 300); }

// A process of several threads hands its children up only when its last thread ends. Killed
// with its group, the leader's first thread ends before the other in about a round of each four.
TEST(ProcessTree, KillAllEndsAProcessOfThreadsAndWhatItHandsUpOnlyAsItsLastThreadEnds) {
  expect_rounds(Leader::TwoThreadsFirstEnded, 3);
  expect_rounds(Leader::TwoThreads, 40);
}
