#include "kelvanto/core/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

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
