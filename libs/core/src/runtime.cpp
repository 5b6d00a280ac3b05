#include "kelvanto/core/runtime.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace kel {

namespace {

// A fixed set of threads over one queue. Small on purpose: tasks and jobs are few and coarse.
class Pool {
 public:
  explicit Pool(std::size_t threads) : running_(threads) {
    for (std::size_t i = 0; i < threads; ++i) {
      workers_.emplace_back([this] { work(); });
      ids_.push_back(workers_.back().get_id());
    }
  }
  ~Pool() { stop(); }

  // Takes `fn` only when the pool still runs; a refused job stays with the caller.
  bool post(std::function<void()>& fn) {
    {
      std::lock_guard<std::mutex> l(mutex_);
      if (stopping_) return false;
      queue_.push_back(std::move(fn));
    }
    cv_.notify_one();
    return true;
  }

  // Finishes what is queued, then joins. A worker that stops its own pool cannot wait for
  // itself: it is let go, and whoever stops the pool from outside waits until it has left.
  void stop() {
    std::vector<std::thread> workers;
    {
      std::lock_guard<std::mutex> l(mutex_);
      stopping_ = true;
      workers.swap(workers_);
    }
    cv_.notify_all();
    bool on_worker = false;
    for (auto& t : workers) {
      if (t.get_id() == std::this_thread::get_id()) {
        on_worker = true;
        t.detach();
      } else {
        t.join();
      }
    }
    for (auto id : ids_)
      if (id == std::this_thread::get_id()) on_worker = true;
    if (on_worker) return;
    std::unique_lock<std::mutex> l(mutex_);
    left_.wait(l, [this] { return running_ == 0; });
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock<std::mutex> l(mutex_);
        cv_.wait(l, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) {
          if (--running_ == 0) left_.notify_all();
          return;
        }
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      fn();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::size_t running_;  // workers not yet returned, joined or not
  std::condition_variable left_;
  std::vector<std::thread> workers_;
  std::vector<std::thread::id> ids_;
};

}  // namespace

struct Runtime::Impl {
  Impl(std::size_t tasks, std::size_t blocking) : task_pool(tasks), blocking_pool(blocking) {}
  Pool task_pool;
  Pool blocking_pool;

  // Timers: one thread sleeping until the earliest deadline.
  std::mutex timer_mutex;
  std::condition_variable timer_cv;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> timers;
  bool timer_stop = false;
  std::thread timer_thread;
};

Runtime::Runtime(std::size_t task_threads, std::size_t blocking_threads)
    : impl_(std::make_unique<Impl>(task_threads, blocking_threads)) {
  impl_->timer_thread = std::thread([impl = impl_.get()] {
    std::unique_lock<std::mutex> l(impl->timer_mutex);
    while (!impl->timer_stop) {
      if (impl->timers.empty()) {
        impl->timer_cv.wait(l);
        continue;
      }
      // A copy: shutdown may clear the map while this thread waits.
      const auto deadline = impl->timers.begin()->first;
      if (impl->timer_cv.wait_until(l, deadline) == std::cv_status::timeout ||
          std::chrono::steady_clock::now() >= deadline) {
        auto due = impl->timers.begin();
        if (due == impl->timers.end() || std::chrono::steady_clock::now() < due->first) continue;
        auto fn = std::move(due->second);
        impl->timers.erase(due);
        impl->task_pool.post(fn);
      }
    }
  });
}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(std::function<void()> task) { impl_->task_pool.post(task); }

void Runtime::post_blocking(std::function<void()> job) {
  if (!impl_->blocking_pool.post(job)) job();  // after shutdown: run inline so the waiter is answered
}

void Runtime::after(unsigned delay_ms, std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> l(impl_->timer_mutex);
    if (impl_->timer_stop) return;
    impl_->timers.emplace(std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms), std::move(fn));
  }
  impl_->timer_cv.notify_all();
}

void Runtime::shutdown() {
  std::thread timer;  // taken under the lock so that two shutdowns never join it both
  {
    std::lock_guard<std::mutex> l(impl_->timer_mutex);
    impl_->timer_stop = true;
    impl_->timers.clear();
    timer.swap(impl_->timer_thread);
  }
  impl_->timer_cv.notify_all();
  if (timer.joinable()) timer.join();
  impl_->task_pool.stop();
  impl_->blocking_pool.stop();
}

}  // namespace kel
