#pragma once
// A call into the sound system that may never return. A sound server's shared lock left held by
// a process killed while holding it blocks every later client forever (JACK's metadata
// database under /dev/shm does this until the machine restarts), and a status read or an exit
// must not wait on that. Each call runs on a thread of its own; its caller waits at most a
// limit. A call its caller gave up on is overdue: while it has not returned, further calls give
// up at once instead of queueing behind it, and if it ever returns its value goes to the
// give-back function (which releases what it holds).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace kel::stt {

class BoundedCalls {
 public:
  explicit BoundedCalls(std::chrono::milliseconds limit) : limit_(limit) {}

  // The value of `call`; none when it did not return within the limit, when an earlier call is
  // overdue, when it threw, or after finish(). Calls run one at a time: a caller waits for the
  // one running, within its own limit.
  template <class T>
  std::optional<T> run(std::function<T()> call, std::function<void(T&&)> give_back) {
    const auto deadline = std::chrono::steady_clock::now() + limit_;
    auto slot = std::make_shared<Slot<T>>();
    std::unique_lock<std::mutex> lock(shared_->mutex);
    if (!shared_->cv.wait_until(lock, deadline, [&] { return !shared_->busy || shared_->overdue || shared_->finished; }) ||
        shared_->busy || shared_->finished)
      return std::nullopt;
    shared_->busy = true;
    try {
      std::thread([shared = shared_, slot, call = std::move(call), give_back = std::move(give_back)]() mutable {
        std::optional<T> value;
        try {
          value.emplace(call());
        } catch (...) {
          // A call that throws answered nothing; it must not end the program from this thread.
        }
        std::unique_lock<std::mutex> guard(shared->mutex);
        if (!slot->abandoned) {
          slot->value = std::move(value);
          slot->returned = true;
        } else if (value) {
          // Still counted as running while it is given back, outside the lock: no next call
          // starts under it, and an exit's grace covers it.
          guard.unlock();
          try {
            give_back(std::move(*value));
          } catch (...) {
          }
          guard.lock();
        }
        shared->busy = false;
        shared->overdue = false;
        shared->cv.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      shared_->busy = false;
      return std::nullopt;
    }
    const bool ended = shared_->cv.wait_until(lock, deadline, [&] { return slot->returned || shared_->finished; });
    if (slot->returned) return std::move(slot->value);
    slot->abandoned = true;
    // Given up at exit, the call still has its grace (finish); past its limit it is overdue.
    if (!ended) {
      shared_->overdue = true;
      shared_->cv.notify_all();
    }
    return std::nullopt;
  }

  // At exit: no call starts any more, and callers still waiting give up. A call running and not
  // yet overdue is given up to `grace` to return (and give back), so the process does not end
  // under it while it is inside the library; an overdue one is left where it hangs. The grace is
  // given once: the exit asks again (each exit step, then the state's end), and a call still
  // running after it is overdue.
  void finish(std::chrono::milliseconds grace) {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->finished = true;
    shared_->cv.notify_all();
    if (!shared_->cv.wait_for(lock, grace, [&] { return !shared_->busy || shared_->overdue; }))
      shared_->overdue = true;
  }

  // Whether finish() was called: a call given up then was not overdue.
  bool finished() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->finished;
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    bool busy = false;
    bool overdue = false;
    bool finished = false;
  };
  template <class T>
  struct Slot {
    std::optional<T> value;  // none when the call threw
    bool returned = false;
    bool abandoned = false;
  };

  std::chrono::milliseconds limit_;
  // Shared with the call threads, which may outlive this object.
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace kel::stt
