/*
 * Runs a command's work on the blocking pool and replies from there, catching whatever the job
 * throws.
 */
#include "jobs.hpp"

#include <atomic>
#include <new>
#include <optional>

namespace kel::bridge {

namespace {
std::atomic<bool> fail_next{false};
}  // namespace

void answer_guarded(const fw::Reply& reply, const Answer& failure, const std::function<Answer()>& job) {
  std::optional<Answer> answer;
  try {
    // The exchange clears the flag as it reads it, so one request fails one job.
    if (fail_next.exchange(false)) throw std::bad_alloc();
    answer = job();
  } catch (...) {
    answer = failure;
  }
  reply(std::move(*answer));
}

Answer answer_from_job(Args& args, Answer failure, std::function<Answer()> job) {
  // Deferred before the spawn, since run_body sends the returned value itself unless the call is
  // deferred.
  fw::Reply reply = args.defer_reply();
  (void)args.app().runtime().spawn_blocking(
      [reply, failure = std::move(failure), job = std::move(job)] { answer_guarded(reply, failure, job); });
  return reply_null();
}

void fail_next_guarded_job() { fail_next = true; }

}  // namespace kel::bridge
