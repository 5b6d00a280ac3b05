#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kelvanto/platform/loopback_connections.hpp"
#include "kelvanto/platform/process.hpp"
#include "kelvanto/testing/loopback.hpp"
#include "kelvanto/testing/temp_dir.hpp"

using namespace kel::platform;

namespace {

ProcessSpec spec_of(std::string program, std::vector<std::string> args, bool die_with_parent = false) {
  ProcessSpec spec;
  spec.die_with_parent = die_with_parent;
  spec.program = std::move(program);
  spec.args = std::move(args);
  spec.env = {"PATH=/usr/bin:/bin", "KEL_MARK=one value"};
  spec.out = Stream::pipe();
  spec.err = Stream::pipe();
  return spec;
}

// Both ways of starting a child: posix_spawn, and vfork and exec for a child that dies with us.
TEST(Process, ArgumentsAndEnvironmentArriveUnchangedInAGroupOfItsOwn) {
 for (const bool dying : {false, true}) {
  SCOPED_TRACE(dying);
  // Each argument stays one argument: no shell ever reads them.
  auto child = system_processes().spawn(spec_of("printenv", {"KEL_MARK"}, dying));
  ASSERT_TRUE(child);
  auto run = capture(**child, {std::chrono::seconds(10), 1024, false});
  EXPECT_EQ(run.outcome, CapturedRun::Outcome::Exited);
  EXPECT_TRUE(run.status.success());
  EXPECT_EQ(run.out, "one value\n");

  auto echo = system_processes().spawn(spec_of("/bin/echo", {"a b", "$(id)", ";"}, dying));
  ASSERT_TRUE(echo);
  run = capture(**echo, {std::chrono::seconds(10), 1024, false});
  EXPECT_EQ(run.out, "a b $(id) ;\n");

  // Its id is its own (as it reads it itself), and it leads its group. Read by the child: one
  // that ended may be reaped before we could look.
  auto stat = system_processes().spawn(spec_of("cat", {"/proc/self/stat"}, dying));
  ASSERT_TRUE(stat);
  run = capture(**stat, {std::chrono::seconds(10), 1024, false});
  int pid = 0, group = 0;
  ASSERT_EQ(std::sscanf(run.out.substr(run.out.rfind(')') + 1).c_str(), " %*c %*d %d", &group), 1) << run.out;
  ASSERT_EQ(std::sscanf(run.out.c_str(), "%d", &pid), 1);
  EXPECT_EQ(pid, (*stat)->id());
  EXPECT_EQ(group, pid);
 }
}

bool running(int pid) {
  char state = 0;
  if (FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r")) {
    (void)std::fscanf(f, "%*d %*s %c", &state);
    std::fclose(f);
  }
  return state != 0 && state != 'Z' && state != 'X';
}

// The process ids of this process's children, as the kernel lists them.
std::string children() {
  std::string all;
  if (FILE* f = std::fopen(("/proc/self/task/" + std::to_string(::getpid()) + "/children").c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, f)) all += buffer;
    std::fclose(f);
  }
  return all;
}

// The pids a child prints, one a line, up to `count`.
std::vector<int> read_pids(Process& child, std::size_t count) {
  std::vector<int> pids;
  std::string line;
  char c = 0;
  while (pids.size() < count && ::read(child.stdout_fd(), &c, 1) == 1) {
    if (c != '\n') {
      line += c;
      continue;
    }
    pids.push_back(std::atoi(line.c_str()));
    line.clear();
  }
  return pids;
}

void expect_all_end(const std::vector<int>& pids) {
  for (const int pid : pids) {
    for (int i = 0; i < 500 && running(pid); ++i) ::usleep(10000);
    EXPECT_FALSE(running(pid)) << pid;
    if (running(pid)) ::kill(pid, SIGKILL);
  }
}

// A child asked to die with its parent goes when the parent is killed, and so does everything
// it started: an intermediate process starts a shell that starts `sleep` in its group, `sleep`
// in a session of its own, and one more whose parent ends at once; it reports their pids and
// is SIGKILLed once the keeper has looked at the tree (every quarter second).
TEST(Process, AChildThatDiesWithItsParentTakesItsTreeAlong) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    ::close(report[0]);
    auto child = system_processes().spawn(spec_of(
        "/bin/sh", {"-c", "sleep 600 & echo $!; setsid sleep 600 & echo $!; (setsid sleep 600 & echo $!); wait"}, true));
    std::vector<int> pids = {child ? (*child)->id() : -1};
    if (child) {
      auto started = read_pids(**child, 3);
      pids.insert(pids.end(), started.begin(), started.end());
    }
    pids.resize(4, -1);
    (void)!::write(report[1], pids.data(), pids.size() * sizeof(int));
    ::pause();
    ::_exit(0);
  }
  ::close(report[1]);
  std::vector<int> pids(4, 0);
  ASSERT_EQ(::read(report[0], pids.data(), pids.size() * sizeof(int)), ssize_t(pids.size() * sizeof(int)));
  ::close(report[0]);
  for (const int pid : pids) ASSERT_GT(pid, 0);
  ::usleep(600000);
  ASSERT_EQ(::kill(parent, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(parent, &status, 0), parent);
  // Gone, or a zombie waiting for whoever adopted it: either way no longer running.
  expect_all_end(pids);
}

// Stopping a child's tree reaches what left its group: a helper in a session of its own, and
// one whose parent ended, which the child adopted.
TEST(Process, StoppingATreeEndsHelpersInSessionsOfTheirOwn) {
  auto child = system_processes().spawn(
      spec_of("/bin/sh", {"-c", "setsid sleep 600 & echo $!; (setsid sleep 600 & echo $!); wait"}, true));
  ASSERT_TRUE(child);
  auto pids = read_pids(**child, 2);
  ASSERT_EQ(pids.size(), 2u);
  // Each has left the group once its `setsid` has run.
  for (const int pid : pids) {
    for (int i = 0; i < 500 && ::getpgid(pid) == (*child)->id(); ++i) ::usleep(10000);
    ASSERT_NE(::getpgid(pid), (*child)->id());
  }
  ASSERT_TRUE((*child)->signal_tree(SIGTERM));
  pids.push_back((*child)->id());
  expect_all_end(pids);
  for (int i = 0; i < 500; ++i) {
    auto ended = (*child)->try_wait();
    ASSERT_TRUE(ended);
    if (*ended) break;
    ::usleep(10000);
  }
}

// A field of /proc/<pid>/status, as a number; -1 when it is not there.
long status_field(int pid, const std::string& name) {
  long value = -1;
  if (FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::string(line).rfind(name + ":", 0) == 0) value = std::atol(line + name.size() + 1);
    std::fclose(f);
  }
  return value;
}

// Whether the keeper of `group` (a child of ours, started beside it) has looked at the tree
// below its root since now: it waits in poll between its looks, so once it is seen asleep there
// and has gone back to sleep twice since, a whole look has run after this call began (a loaded
// machine can take longer than the keeper's quarter second to start it at all).
bool keeper_has_looked(int group) {
  for (int i = 0; i < 3000; ++i, ::usleep(10000)) {
    std::istringstream pids(children());
    for (int pid = 0; pids >> pid;) {
      std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
      std::string arg0, arg1;
      std::getline(cmdline, arg0, '\0');
      std::getline(cmdline, arg1, '\0');
      if (!arg0.ends_with("/kelvanto-group-keeper") || arg1 != std::to_string(group)) continue;
      std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
      long number = -1;
      syscall >> number;
#ifdef SYS_poll
      if (number != SYS_poll && number != SYS_ppoll) continue;
#else
      if (number != SYS_ppoll) continue;
#endif
      const long slept = status_field(pid, "voluntary_ctxt_switches");
      for (int j = 0; j < 3000; ++j, ::usleep(10000))
        if (status_field(pid, "voluntary_ctxt_switches") >= slept + 2) return true;
      return false;
    }
  }
  return false;
}

// A reaper killed by someone else takes its child along (the child's parent-death signal), and
// the keeper, which sees the reaper gone, takes what the child left in a session of its own,
// before the program has noticed anything.
TEST(Process, AKilledReaperLeavesNoHelperBehind) {
  auto child = system_processes().spawn(spec_of("/bin/sh", {"-c", "setsid sleep 600 & echo $!; wait"}, true));
  ASSERT_TRUE(child);
  auto pids = read_pids(**child, 1);
  ASSERT_EQ(pids.size(), 1u);
  int reaper = 0;
  if (FILE* f = std::fopen(("/proc/" + std::to_string((*child)->id()) + "/stat").c_str(), "r")) {
    (void)std::fscanf(f, "%*d %*s %*c %d", &reaper);
    std::fclose(f);
  }
  ASSERT_GT(reaper, 1);
  ASSERT_NE(reaper, ::getpid()) << "the child runs below a reaper";
  for (int i = 0; i < 500 && ::getsid(pids[0]) != pids[0]; ++i) ::usleep(10000);
  ASSERT_EQ(::getsid(pids[0]), pids[0]);
  // The keeper looks at the tree every quarter second, once started: a keeper that starts only
  // after its root has gone never knew what was below it.
  ASSERT_TRUE(keeper_has_looked((*child)->id()));
  ASSERT_EQ(::kill(reaper, SIGKILL), 0);
  pids.push_back((*child)->id());
  expect_all_end(pids);
  for (int i = 0; i < 500; ++i) {
    auto ended = (*child)->try_wait();
    ASSERT_TRUE(ended);
    if (*ended) break;
    ::usleep(10000);
  }
}

// Kills the child's tree and waits until the child has ended.
void kill_and_wait(Process& child) {
  ASSERT_TRUE(child.signal_tree(SIGKILL));
  for (int i = 0; i < 500; ++i) {
    auto status = child.try_wait();
    ASSERT_TRUE(status);
    if (*status) return;
    ::usleep(10000);
  }
  FAIL() << "the child did not end";
}

// Whether the process table still holds `pid`, a zombie included.
bool listed(int pid) { return ::access(("/proc/" + std::to_string(pid)).c_str(), F_OK) == 0; }

// A child that dies with us is the one that reports its own id, and what its children leave
// behind is reaped while it runs, though it never waits for them itself.
TEST(Process, WhatAChildLeavesBehindIsReapedWhileItRuns) {
  auto child = system_processes().spawn(spec_of("/bin/sh", {"-c", "echo $$; (sleep 0.2 & echo $!); exec sleep 600"}, true));
  ASSERT_TRUE(child);
  auto pids = read_pids(**child, 2);
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_EQ(pids[0], (*child)->id());
  for (int i = 0; i < 1000 && listed(pids[1]); ++i) ::usleep(10000);
  EXPECT_FALSE(listed(pids[1])) << "the helper it left behind stays a zombie";
  EXPECT_TRUE(running((*child)->id()));
  kill_and_wait(**child);
}

// Its end is the one we see: the same exit code, the same signal.
TEST(Process, AChildThatDiesWithItsParentEndsAsItEnds) {
  struct Case {
    const char* script;
    int code, signal;
  } cases[] = {{"exit 7", 7, 0}, {"kill -TERM $$", 0, SIGTERM}, {"kill -KILL $$", 0, SIGKILL}, {"echo out; echo err >&2", 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto child = system_processes().spawn(spec_of("/bin/sh", {"-c", c.script}, true));
    ASSERT_TRUE(child);
    auto run = capture(**child, {std::chrono::seconds(10), 1024, false});
    ASSERT_EQ(run.outcome, CapturedRun::Outcome::Exited);
    EXPECT_EQ(run.status.code.value_or(-1), c.signal ? -1 : c.code);
    EXPECT_EQ(run.status.signal.value_or(0), c.signal);
    if (c.code == 0 && c.signal == 0) {
      EXPECT_EQ(run.out, "out\n");
      EXPECT_EQ(run.err, "err\n");
    }
  }
}

// A signal sent to the process between us and the child goes on to the child.
TEST(Process, ASignalToTheReaperReachesTheChild) {
  auto child = system_processes().spawn(
      spec_of("/bin/sh", {"-c", "trap 'echo got; exit 3' USR1; echo ready; while :; do sleep 0.05; done"}, true));
  ASSERT_TRUE(child);
  char line[6] = {};
  ASSERT_EQ(::read((*child)->stdout_fd(), line, 6), 6);
  ASSERT_EQ(std::string(line, 6), "ready\n");
  int reaper = 0;
  if (FILE* f = std::fopen(("/proc/" + std::to_string((*child)->id()) + "/stat").c_str(), "r")) {
    (void)std::fscanf(f, "%*d %*s %*c %d", &reaper);
    std::fclose(f);
  }
  ASSERT_GT(reaper, 1);
  ASSERT_NE(reaper, ::getpid());
  ASSERT_EQ(::kill(reaper, SIGUSR1), 0);
  auto run = capture(**child, {std::chrono::seconds(10), 1024, false});
  EXPECT_EQ(run.out, "got\n");
  EXPECT_EQ(run.status.code.value_or(-1), 3);
}

#if defined(KEL_CHILD_REAPER) && defined(KEL_REAPER_CALLS_LIBRARY)
// The reaper kills what is left of the child's group while the child's pid is still held: with
// the child collected first, its pid (the group's id) is free, and a new process that took it
// as its own group's id would be killed instead.
TEST(Process, TheReaperEndsTheChildsGroupBeforeItLetsTheChildsPidGo) {
  kel::testing::TempDir dir("kel-reaper");
  const std::string calls = (dir.path() / "calls").string(), member = (dir.path() / "member").string();
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const std::string fd = std::to_string(report[1]);
  const std::string script = "sleep 600 & echo $! > '" + member + "'; exit 5";
  const char* argv[] = {KEL_CHILD_REAPER, fd.c_str(), "/bin/sh", "sh", "-c", script.c_str(), nullptr};
  const std::string preload = std::string("LD_PRELOAD=") + KEL_REAPER_CALLS_LIBRARY, log = "KEL_REAPER_CALLS=" + calls;
  const char* envp[] = {preload.c_str(), log.c_str(), "PATH=/usr/bin:/bin", nullptr};
  const pid_t reaper = ::fork();
  ASSERT_GE(reaper, 0);
  if (reaper == 0) {
    ::close(report[0]);
    ::execve(argv[0], const_cast<char* const*>(argv), const_cast<char* const*>(envp));
    ::_exit(126);
  }
  ::close(report[1]);
  int record[2] = {};
  const bool reported = ::read(report[0], record, sizeof record) == sizeof record;
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(reaper, &status, 0), reaper);
  ASSERT_TRUE(reported);
  ASSERT_EQ(record[0], 1) << "the child did not start: errno " << record[1];
  const int child = record[1];
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 5) << status;
  int left = 0;
  if (FILE* f = std::fopen(member.c_str(), "r")) {
    (void)std::fscanf(f, "%d", &left);
    std::fclose(f);
  }
  ASSERT_GT(left, 1);
  expect_all_end({left});

  // The reaper's own calls, in order: the group's kill comes before the child is collected.
  std::vector<std::string> done;
  if (FILE* f = std::fopen(calls.c_str(), "r")) {
    char line[128];
    int caller = 0;
    char what[16] = {};
    long a = 0, b = 0;
    while (std::fgets(line, sizeof line, f)) {
      if (std::sscanf(line, "%d %15s %ld %ld", &caller, what, &a, &b) != 4 || caller != reaper) continue;
      if (std::string(what) == "kill" && a == -child && b == SIGKILL) done.push_back("group killed");
      if (std::string(what) == "collected" && a == child) done.push_back("child collected");
    }
    std::fclose(f);
  }
  EXPECT_EQ(done, (std::vector<std::string>{"group killed", "child collected"}));
}
#endif

// A group stopped by its holder lets its keeper go: nothing of ours is left running, and a
// later program death kills nobody.
TEST(Process, AStoppedGroupLeavesNoKeeperBehind) {
  const std::string before = children();
  {
    auto child = system_processes().spawn(spec_of("sleep", {"600"}, true));
    ASSERT_TRUE(child);
    EXPECT_NE(children(), before) << "the child and its keeper run";
    kill_and_wait(**child);
  }
  EXPECT_EQ(children(), before);
}

// A keeper that is already gone (killed by someone's pkill, the OOM killer) costs the program
// nothing when the group ends: letting it go must not raise SIGPIPE in the program.
TEST(Process, AKeeperKilledEarlyDoesNotTakeTheProgramDown) {
  EXPECT_EXIT(
      {
        ::signal(SIGPIPE, SIG_DFL);
        const std::string before = children();
        {
          auto child = system_processes().spawn(spec_of("sleep", {"600"}, true));
          if (!child) ::_exit(3);
          const std::string all = children();
          int keeper = -1;
          for (std::size_t at = 0; at < all.size();) {
            const int pid = std::atoi(all.c_str() + at);
            // The reaper above the child is a new child of ours too: the keeper is found by name.
            std::string name;
            if (FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "r")) {
              char buffer[64] = {};
              if (std::fgets(buffer, sizeof buffer, f)) name = buffer;
              std::fclose(f);
            }
            if (pid > 0 && before.find(std::to_string(pid)) == std::string::npos && name.rfind("kelvanto-group-", 0) == 0) keeper = pid;
            const auto space = all.find(' ', at);
            if (space == std::string::npos) break;
            at = space + 1;
          }
          if (keeper <= 0) ::_exit(4);
          ::kill(keeper, SIGKILL);
          ::waitpid(keeper, nullptr, 0);
          (*child)->signal_tree(SIGKILL);
          for (int i = 0; i < 500; ++i) {
            auto status = (*child)->try_wait();
            if (!status || *status) break;
            ::usleep(10000);
          }
        }
        ::_exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Process, MissingProgramIsASpawnErrorWithTheSystemText) {
  for (std::string program : {"/nonexistent/qvm", "kel-no-such-program", ""}) {
   for (const bool dying : {false, true}) {
    auto child = system_processes().spawn(spec_of(program, {}, dying));
    ASSERT_FALSE(child) << program;
    EXPECT_EQ(child.error().os_error, ENOENT);
    EXPECT_EQ(child.error().text, "No such file or directory (os error 2)");
   }
  }
}

// The status line `name` of a child's /proc/self/status, as the child itself read it.
std::string status_line(const std::string& status, const std::string& name) {
  std::istringstream lines(status);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(name + ":", 0) == 0) return line.substr(line.find_first_not_of(" \t", name.size() + 1));
  return "(no " + name + ")";
}

// What a child starts with, whichever way it was started: no signal blocked, a signal we ignore
// back to its default, none of our descriptors but its stdio; and the spawning thread keeps the
// signal mask it had.
TEST(Process, AChildStartsCleanAndTheSpawnerKeepsItsSignalMask) {
  struct sigaction ignore {}, kept {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &kept), 0);
  const int stray = ::dup(2);  // without close-on-exec, as a library might leave one
  ASSERT_GE(stray, 3);
  sigset_t usr2, before, after;
  sigemptyset(&usr2);
  sigaddset(&usr2, SIGUSR2);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr2, &before), 0);
  for (const bool dying : {false, true}) {
    SCOPED_TRACE(dying);
    auto child = system_processes().spawn(spec_of("cat", {"/proc/self/status"}, dying));
    ASSERT_TRUE(child);
    auto run = capture(**child, {std::chrono::seconds(10), 65536, false});
    EXPECT_TRUE(run.status.success());
    EXPECT_EQ(status_line(run.out, "SigBlk"), "0000000000000000");
    const unsigned long long ignored = std::stoull(status_line(run.out, "SigIgn"), nullptr, 16);
    EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0U) << run.out;

    // ls holds one descriptor of its own, the folder it lists: 3.
    auto fds = system_processes().spawn(spec_of("ls", {"/proc/self/fd"}, dying));
    ASSERT_TRUE(fds);
    run = capture(**fds, {std::chrono::seconds(10), 65536, false});
    EXPECT_EQ(run.out, "0\n1\n2\n3\n");

    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, nullptr, &after), 0);
    for (int sig = 1; sig < SIGRTMIN; ++sig) EXPECT_EQ(sigismember(&after, sig), sigismember(&before, sig) || sig == SIGUSR2) << sig;
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::close(stray);
  ::sigaction(SIGPIPE, &kept, nullptr);
}

// Spawns from many threads at once, a third of them of a missing program and a third of a file
// that may not be run: each gets its own answer (the program's output, or its exec's errno), and
// nothing is left running.
TEST(Process, SpawnsFromManyThreadsAtOnceEachGetTheirOwnAnswer) {
  char folder[] = "/tmp/kel-process-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string plain = std::string(folder) + "/plain";
  FILE* f = std::fopen(plain.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("#!/bin/sh\n", f);
  std::fclose(f);  // 0644: execve answers EACCES
  const std::string before = children();
  std::mutex lock;
  std::vector<std::string> wrong;
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 24; ++i) {
        const bool dying = (i / 3 + t) % 2 == 0;
        const char* program = i % 3 == 0 ? "printenv" : i % 3 == 1 ? "/nonexistent/qvm" : plain.c_str();
        auto child = system_processes().spawn(spec_of(program, i % 3 == 0 ? std::vector<std::string>{"KEL_MARK"}
                                                                          : std::vector<std::string>{},
                                                      dying));
        std::string got;
        if (i % 3 == 0) {
          if (!child) got = "spawn failed: " + child.error().text;
          else if (auto run = capture(**child, {std::chrono::seconds(60), 1024, false});
                   !run.status.success() || run.out != "one value\n")
            got = "ran wrongly: " + run.out;
        } else if (child) {
          got = "started";
        } else if (child.error().os_error != (i % 3 == 1 ? ENOENT : EACCES)) {
          got = "errno " + std::to_string(child.error().os_error);
        }
        if (!got.empty()) {
          const std::lock_guard<std::mutex> hold(lock);
          wrong.push_back(std::string(program) + (dying ? " (dying): " : ": ") + got);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong, the first: " << (wrong.empty() ? "" : wrong.front());
  EXPECT_EQ(children(), before);
  std::filesystem::remove_all(folder);
}

TEST(Process, CaptureEndsOverrunsAndReapsTheChild) {
  struct Case {
    std::vector<std::string> argv;
    CaptureLimits limits;
    CapturedRun::Outcome outcome;
  };
  const Case cases[] = {
      {{"sleep", "30"}, {std::chrono::milliseconds(200), 1024, false}, CapturedRun::Outcome::Timeout},
      {{"yes"}, {std::chrono::seconds(30), 4096, false}, CapturedRun::Outcome::OutputLimit},
  };
  for (const auto& c : cases) {
    auto child = system_processes().spawn(spec_of(c.argv[0], {c.argv.begin() + 1, c.argv.end()}));
    ASSERT_TRUE(child);
    int pid = (*child)->id();
    auto run = capture(**child, c.limits);
    EXPECT_EQ(run.outcome, c.outcome) << c.argv[0];
    EXPECT_TRUE(run.reaped);
    EXPECT_LE(run.out.size(), c.limits.max_bytes + 65536);
    EXPECT_NE(::kill(-pid, 0), 0) << "the group is gone";
  }
  // keep_tail keeps the last bytes instead of ending the run.
  auto child = system_processes().spawn(spec_of("seq", {"1", "20000"}));
  ASSERT_TRUE(child);
  auto run = capture(**child, {std::chrono::seconds(30), 12, true});
  EXPECT_EQ(run.outcome, CapturedRun::Outcome::Exited);
  EXPECT_EQ(run.out, "19999\n20000\n");
}

TEST(Process, ExitStatusText) {
  ExitStatus code{3, std::nullopt}, sig{std::nullopt, 9};
  EXPECT_EQ(code.text(), "exit code: 3");
  EXPECT_EQ(sig.text(), "signal: 9");
}

TEST(LoopbackConnections, SsLinesBecomeNetstatLines) {
  struct Case {
    const char* ss;
    const char* netstat;  // nullptr: skipped
  };
  const Case cases[] = {
      {"LISTEN 0      4096       127.0.0.1:3080      0.0.0.0:*    users:((\"qvm\",pid=4242,fd=7))",
       "TCP 127.0.0.1:3080 0.0.0.0:0 LISTENING 4242"},
      {"ESTAB  0      0          127.0.0.1:51000     127.0.0.1:3080 users:((\"my prog\",pid=99,fd=3))",
       "TCP 127.0.0.1:51000 127.0.0.1:3080 ESTABLISHED 99"},
      {"LISTEN 0 4096 [::]:3080 [::]:* users:((\"qvm\",pid=4242,fd=8))", "TCP [::]:3080 [::]:0 LISTENING 4242"},
      {"LISTEN 0 4096 127.0.0.1:3080 0.0.0.0:* users:((\"pid=1\",pid=4242,fd=7))",
       "TCP 127.0.0.1:3080 0.0.0.0:0 LISTENING 4242"},
      {"LISTEN 0 4096 127.0.0.1:3080 0.0.0.0:* users:((\"x\",pid=1,fd=7))\",pid=4242,fd=7))",
       "TCP 127.0.0.1:3080 0.0.0.0:0 LISTENING 4242"},
      {"LISTEN 0 4096 127.0.0.1:3080 0.0.0.0:* users:((\"a b\",pid=5,fd=3),(\"c\",pid=6,fd=3))  ",
       "TCP 127.0.0.1:3080 0.0.0.0:0 LISTENING 5"},
      {"LISTEN 0 4096 *:3080 *:*", "TCP [::]:3080 [::]:0 LISTENING 0"},
      {"TIME-WAIT 0 0 127.0.0.1:56516 127.0.0.1:3080", "TCP 127.0.0.1:56516 127.0.0.1:3080 TIME_WAIT 0"},
      {"SYN-RECV 0 0 [::1]:3080 [::1]:40000", "TCP [::1]:3080 [::1]:40000 SYN_RECEIVED 0"},
      {"LISTEN 0 4096 127.0.0.53%lo:53 0.0.0.0:*", "TCP 127.0.0.53:53 0.0.0.0:0 LISTENING 0"},
      {"UNKNOWN 0 0 127.0.0.1:1 127.0.0.1:2", nullptr},
      {"LISTEN 0 4096", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto got = ss_line_to_netstat(c.ss);
    if (c.netstat) {
      ASSERT_TRUE(got) << c.ss;
      EXPECT_EQ(*got, c.netstat);
    } else {
      EXPECT_FALSE(got) << c.ss;
    }
  }
}

TEST(LoopbackConnections, SystemListingShowsOurOwnListener) {
  const kel::testing::LoopbackSocket listener(1);
  const std::string ours =
      "TCP 127.0.0.1:" + std::to_string(listener.port()) + " 0.0.0.0:0 LISTENING " + std::to_string(::getpid()) + "\n";
  auto listing = system_connection_lister().list_tcp(std::chrono::seconds(3), 1024 * 1024);
  ASSERT_EQ(listing.outcome, ConnectionListing::Outcome::Collected);
  for (std::string_view text = listing.text; !text.empty();) {
    auto nl = text.find('\n');
    EXPECT_EQ(text.substr(0, 4), "TCP ");
    text.remove_prefix(nl + 1);
  }
  EXPECT_NE(listing.text.find(ours), std::string::npos) << listing.text;
}

}  // namespace
