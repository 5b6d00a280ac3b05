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
  explicit Pool(std::size_t threads) {
    for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
  }
  ~Pool() { stop(); }

  bool post(std::function<void()> fn) {
    {
      std::lock_guard<std::mutex> l(mutex_);
      if (stopping_) return false;
      queue_.push_back(std::move(fn));
    }
    cv_.notify_one();
    return true;
  }

  // Finishes what is queued, then joins.
  void stop() {
    {
      std::lock_guard<std::mutex> l(mutex_);
      if (stopping_ && workers_.empty()) return;
      stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : workers_)
      if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
      else if (t.joinable()) t.detach();
    workers_.clear();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock<std::mutex> l(mutex_);
        cv_.wait(l, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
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
  std::vector<std::thread> workers_;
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
      auto first = impl->timers.begin();
      if (impl->timer_cv.wait_until(l, first->first) == std::cv_status::timeout ||
          std::chrono::steady_clock::now() >= first->first) {
        auto due = impl->timers.begin();
        if (due == impl->timers.end() || std::chrono::steady_clock::now() < due->first) continue;
        auto fn = std::move(due->second);
        impl->timers.erase(due);
        impl->task_pool.post(std::move(fn));
      }
    }
  });
}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(std::function<void()> task) { impl_->task_pool.post(std::move(task)); }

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
  {
    std::lock_guard<std::mutex> l(impl_->timer_mutex);
    impl_->timer_stop = true;
    impl_->timers.clear();
  }
  impl_->timer_cv.notify_all();
  if (impl_->timer_thread.joinable()) impl_->timer_thread.join();
  impl_->task_pool.stop();
  impl_->blocking_pool.stop();
}

}  // namespace kel
