#pragma once
// The parts of reading a child's output that do not depend on how the platform reads pipes.
#include <chrono>

#include "kelvanto/platform/process.hpp"

namespace kel::platform::detail {

using CaptureClock = std::chrono::steady_clock;

// Kills the child's group (its tree on Windows) and waits, bounded, for the child; whether that
// wait succeeded. When the kill or the wait failed, the child is waited for once more.
bool kill_and_reap(Process& process);

// Ends a capture early with `outcome`, the child killed and reaped.
CapturedRun end_capture(Process& process, CapturedRun run, CapturedRun::Outcome outcome);

// Both streams ended: waits for the exit, still under the deadline counted from `start`.
CapturedRun await_exit(Process& process, CapturedRun run, const CaptureLimits& limits, CaptureClock::time_point start);

}  // namespace kel::platform::detail
