/*
 * Runs a listing program to its end and translates the two ways it can fail, at spawn or during
 * capture, into one ConnectionListing. Text is handed over only after a successful exit.
 */
#include "kelvanto/platform/loopback_connections.hpp"

#include "kelvanto/platform/process.hpp"

namespace kel::platform {

ConnectionListing run_listing(const ProcessSpec& spec, std::chrono::milliseconds deadline, std::size_t cap) {
  ConnectionListing result;
  auto child = system_processes().spawn(spec);
  if (!child) {
    result.outcome = ConnectionListing::Outcome::SpawnFailed;
    result.os_error = child.error().os_error;
    return result;
  }
  auto run = capture(**child, CaptureLimits{deadline, cap, false});
  switch (run.outcome) {
    case CapturedRun::Outcome::Timeout: result.outcome = ConnectionListing::Outcome::Timeout; break;
    case CapturedRun::Outcome::ReadFailed: result.outcome = ConnectionListing::Outcome::ReadFailed; break;
    case CapturedRun::Outcome::OutputLimit: result.outcome = ConnectionListing::Outcome::OutputLimit; break;
    case CapturedRun::Outcome::Exited:
      if (!run.status.success()) {
        result.outcome = ConnectionListing::Outcome::CommandFailed;
        // A child ended by a signal has no code, so it gets the shell's form: signal 9 gives 137.
        result.exit_code = run.status.code ? *run.status.code : 128 + run.status.signal.value_or(0);
        return result;
      }
      result.outcome = ConnectionListing::Outcome::Collected;
      result.text = std::move(run.out);
      return result;
  }
  // Reached only by the outcomes that ended the capture early; the exited cases returned above and
  // leave `reaped` false.
  result.reaped = run.reaped;
  return result;
}

}  // namespace kel::platform
