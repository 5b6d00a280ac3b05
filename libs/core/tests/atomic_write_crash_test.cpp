// A writer killed at any moment leaves the file as it was before or as it was written, never
// torn or empty: children write through the atomic write in a loop and are SIGKILLed after a
// random delay, hundreds of times.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "kelvanto/core/fs.hpp"
#include "kelvanto/testing/temp_dir.hpp"

namespace {

// Generation `g`'s content: its number on the first line, then a filler of a length that
// differs from one generation to the next, so that any mix of two generations shows.
std::string content(std::uint64_t g) {
  std::string out = std::to_string(g) + "\n";
  const std::size_t length = 2048 + (g * 7919) % 196608;
  const char fill = static_cast<char>('a' + g % 26);
  out.append(length, fill);
  return out;
}

// The generation a file holds, or none when it is not one generation's exact content.
std::optional<std::uint64_t> generation_of(const std::string& text) {
  auto newline = text.find('\n');
  if (newline == std::string::npos || newline == 0 || newline > 20) return std::nullopt;
  std::uint64_t g = 0;
  for (std::size_t i = 0; i < newline; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    g = g * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  if (text != content(g)) return std::nullopt;
  return g;
}

}  // namespace

TEST(AtomicWriteCrash, AKilledWriterLeavesTheOldOrTheNewFileNeverATornOne) {
  kel::testing::TempDir dir("kel-atomic-crash");
  const auto target = dir.path() / "record.json";
  ASSERT_TRUE(kel::write_file_atomic(target, content(0)));

  std::mt19937_64 random(20261213);
  std::uint64_t last = 0, advanced = 0;
  constexpr int kTrials = 300;
  for (int trial = 0; trial < kTrials; ++trial) {
    const std::uint64_t first = last + 1;
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Only async-signal-safe work would be strictly right after fork; this process has no
      // other threads, so the write's allocations are safe.
      for (std::uint64_t g = first;; ++g)
        if (!kel::write_file_atomic(target, content(g))) ::_exit(2);
    }
    // Every tenth writer is killed at once, most likely before its first rename; another tenth
    // only once a rename has landed (a slow build, such as a sanitized one, may need the wait),
    // so both sides of the rename are always covered; the rest at a random moment.
    if (trial % 10 == 5) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (std::chrono::steady_clock::now() < deadline) {
        auto now = kel::read_file(target);
        if (now && generation_of(*now).value_or(0) > last) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(trial % 10 == 0 ? 0 : random() % 4000));
    }
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own at trial " << trial;

    auto text = kel::read_file(target);
    ASSERT_TRUE(text) << text.error();
    auto g = generation_of(*text);
    ASSERT_TRUE(g) << "torn or empty file (" << text->size() << " bytes) at trial " << trial;
    ASSERT_GE(*g, last) << "the file went back to an older generation at trial " << trial;
    advanced += *g > last;
    last = *g;
    // A killed writer's temporary file stays behind; it is no part of the record.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      if (entry.path() != target) std::filesystem::remove(entry.path());
  }
  // Kills landed both before a first rename and after some: the trials covered both sides.
  EXPECT_GT(advanced, 0u);
  EXPECT_LT(advanced, static_cast<std::uint64_t>(kTrials));
}
