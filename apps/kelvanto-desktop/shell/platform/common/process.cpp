/*
 * Ends a captured child, either by waiting for its own exit or by killing its tree. await_exit
 * polls until the child has ended, and turns to end_capture when a poll fails or the deadline
 * passes.
 */
#include <csignal>
#include <thread>

#include "capture.hpp"

namespace kel::platform {

std::string ExitStatus::text() const {
  if (code) return "exit code: " + std::to_string(*code);
  if (signal) return "signal: " + std::to_string(*signal);
  return "unknown";
}

namespace detail {

namespace {

#ifdef SIGKILL
constexpr int kKillSignal = SIGKILL;
#else
constexpr int kKillSignal = 9;  // Windows: any request ends the tree
#endif

bool past(const CaptureLimits& limits, CaptureClock::time_point start) {
  return limits.deadline.count() > 0 && CaptureClock::now() - start >= limits.deadline;
}

}  // namespace

bool kill_and_reap(Process& process) {
  auto wait_bounded = [&process] {
    // 500 polls 4 ms apart, so about 2 s at least before giving up; a failed poll gives up at
    // once.
    for (int i = 0; i < 500; ++i) {
      auto st = process.try_wait();
      if (!st) return false;
      if (*st) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    return false;
  };
  const bool killed = static_cast<bool>(process.signal_tree(kKillSignal));
  // The wait runs even when the kill failed, since the child may end by itself.
  if (wait_bounded() && killed) return true;
  return wait_bounded();
}

CapturedRun end_capture(Process& process, CapturedRun run, CapturedRun::Outcome outcome) {
  run.outcome = outcome;
  run.reaped = kill_and_reap(process);
  return run;
}

CapturedRun await_exit(Process& process, CapturedRun run, const CaptureLimits& limits, CaptureClock::time_point start) {
  for (;;) {
    auto st = process.try_wait();
    if (!st) {
      run.error_text = st.error();
      return end_capture(process, std::move(run), CapturedRun::Outcome::ReadFailed);
    }
    if (*st) {
      run.status = **st;
      return run;
    }
    // Checked after the poll, so a child found ended counts as Exited even past the deadline.
    if (past(limits, start)) return end_capture(process, std::move(run), CapturedRun::Outcome::Timeout);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace detail

}  // namespace kel::platform
