#pragma once
// Kills a writer at many points: a forked child writes generation after generation of a file
// until it is SIGKILLed after a random delay (every tenth at once); after each kill `check`
// looks at what the writer left. Then what a restart finds, once its start-up sweep has run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>

namespace kel::testing {

// `write(g)` writes generation g (1, 2, ...) and answers false on failure, which fails the test.
inline void kill_writer_repeatedly(int trials, const std::function<bool(std::uint64_t)>& write,
                                   const std::function<void(int trial)>& check) {
  std::mt19937_64 random(20261214);
  for (int trial = 0; trial < trials; ++trial) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (std::uint64_t g = 1;; ++g)
        if (!write(g)) ::_exit(2);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(trial % 10 == 0 ? 0 : random() % 3000));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own at trial " << trial;
    check(trial);
  }
}

// After the kills, the restart: `sweep` (the program's start-up sweep) runs, and `dir` then
// holds exactly `kept` (paths relative to it, folders included): no temporary of a killed write
// is left.
inline void expect_only_after_sweep(const std::filesystem::path& dir, const std::function<void()>& sweep,
                                    const std::set<std::string>& kept) {
  sweep();
  std::set<std::string> left;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
    left.insert(std::filesystem::relative(entry.path(), dir).string());
  EXPECT_EQ(left, kept);
}

}  // namespace kel::testing
