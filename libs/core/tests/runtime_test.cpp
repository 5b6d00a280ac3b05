#include "kelvanto/core/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

TEST(Runtime, TasksWaitOnBlockingJobsAndTimersFire) {
  kel::Runtime rt(2, 2);
  std::promise<int> result;
  rt.spawn([&] {
    auto job = rt.spawn_blocking([] { return 20; });
    result.set_value(job.get() + 1);
  });
  auto f = result.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(f.get(), 21);

  std::promise<void> fired;
  rt.after(10, [&] { fired.set_value(); });
  EXPECT_EQ(fired.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(Runtime, ShutdownFinishesQueuedWorkAndDropsLaterWork) {
  std::atomic<int> done{0};
  {
    kel::Runtime rt(1, 1);
    for (int i = 0; i < 5; ++i) rt.spawn([&] { done++; });
    rt.after(60'000, [&] { done += 100; });  // never due: dropped at shutdown
    rt.shutdown();
    rt.spawn([&] { done += 1000; });
  }
  EXPECT_EQ(done.load(), 5);
}

TEST(Runtime, ShutdownWhileATimerIsPendingDropsIt) {
  std::atomic<int> fired{0};
  {
    kel::Runtime rt(1, 1);
    rt.after(60'000, [&] { fired += 100; });
    // Once this one has fired, the timer thread is waiting for the later one.
    std::promise<void> first;
    rt.after(1, [&] {
      fired++;
      first.set_value();
    });
    ASSERT_EQ(first.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    rt.shutdown();
  }
  EXPECT_EQ(fired.load(), 1);
}

// A task may end the runtime it runs on; the runtime's owner then still waits for that task
// and for the work queued behind it before the runtime goes away.
TEST(Runtime, ShutdownFromATask) {
  std::atomic<int> after_shutdown{0};
  std::atomic<int> queued_ran{0};
  auto rt = std::make_unique<kel::Runtime>(1, 1);
  kel::Runtime* runtime = rt.get();
  std::promise<void> queued, shut;
  rt->spawn([&] {
    queued.get_future().wait();
    runtime->shutdown();
    shut.set_value();
    // Still running while the owner destroys the runtime.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto late = runtime->spawn_blocking([] { return 1; });  // the blocking pool is stopped: runs here
    after_shutdown = late.get();
  });
  rt->spawn([&] { queued_ran++; });
  queued.set_value();
  shut.get_future().wait();
  rt.reset();
  EXPECT_EQ(after_shutdown.load(), 1);
  EXPECT_EQ(queued_ran.load(), 1);
}
