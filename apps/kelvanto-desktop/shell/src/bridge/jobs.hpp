#pragma once
// Commands that answer from a job of the blocking pool. Whatever the job does, the page's call
// is answered: a job that throws (out of memory while copying a large save, say) answers the
// command's own failure instead of leaving the page's promise waiting for ever.
#include <functional>

#include "command.hpp"

namespace kel::bridge {

// Sends what `job` answers; if it throws, sends `failure`.
void answer_guarded(const fw::Reply& reply, const Answer& failure, const std::function<Answer()>& job);

// Runs `job` on the blocking pool and answers the call from there, as answer_guarded does;
// the body returns what this returns.
Answer answer_from_job(Args& args, Answer failure, std::function<Answer()> job);

// For tests: the next guarded job throws std::bad_alloc where it starts, as a job that runs
// out of memory would.
void fail_next_guarded_job();

}  // namespace kel::bridge
