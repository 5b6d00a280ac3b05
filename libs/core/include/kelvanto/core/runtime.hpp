#pragma once
// The program's one async runtime: a pool for tasks (asynchronous commands) and a pool for
// blocking jobs (dialogs, file writes, probes) that tasks wait on. Shutdown is explicit: it
// stops taking work, lets running work finish, and joins every thread.
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace kel {

class Runtime {
 public:
  explicit Runtime(std::size_t task_threads = 4, std::size_t blocking_threads = 16);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts a task; nothing waits for it. Work posted after shutdown is dropped.
  void spawn(std::function<void()> task);

  // Runs `job` on the blocking pool; the caller (usually a task) waits on the future.
  template <class F>
  auto spawn_blocking(F job) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto packaged = std::make_shared<std::packaged_task<R()>>(std::move(job));
    auto future = packaged->get_future();
    post_blocking([packaged] { (*packaged)(); });
    return future;
  }

  // Runs `fn` after `delay_ms` on the task pool unless shut down first.
  void after(unsigned delay_ms, std::function<void()> fn);

  void shutdown();

 private:
  void post_blocking(std::function<void()> job);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kel
