#include "kelvanto/stt/bounded_call.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

using kel::stt::BoundedCalls;
using namespace std::chrono_literals;

// A call that hangs until the test lets it go, as a sound server's stale lock holds its clients.
struct Gate {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
};

void ignore(int&&) {}

TEST(BoundedCalls, AnswersWhatReturnsAndRunsCallsOneAtATime) {
  BoundedCalls calls(30s);
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::vector<std::thread> callers;
  callers.reserve(6);
  std::vector<int> answers(6, -1);
  for (int i = 0; i < 6; ++i)
    callers.emplace_back([&, i] {
      auto v = calls.run<int>(
          [&, i] {
            most = std::max(most.load(), ++running);
            std::this_thread::sleep_for(20ms);
            --running;
            return i;
          },
          ignore);
      answers[i] = v.value_or(-2);
    });
  for (auto& t : callers) t.join();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(answers[i], i);
  EXPECT_EQ(most.load(), 1);
}

TEST(BoundedCalls, AHungCallIsGivenUpOnAndHoldsNoLaterCallerUntilItReturns) {
  BoundedCalls calls(300ms);
  Gate gate;
  std::promise<int> given_back;
  EXPECT_FALSE(calls.run<int>([f = gate.opened] { f.wait(); return 7; },
                              [&](int&& v) { given_back.set_value(v); }));

  // While it hangs, later callers give up at once, without waiting out their limit, and their
  // calls do not run.
  std::atomic<int> ran{0};
  const auto asked = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(calls.run<int>([&] { return ++ran; }, ignore));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 300ms);
  EXPECT_EQ(ran.load(), 0);

  // Once it returns, what it holds goes back, and calls are answered again.
  gate.open.set_value();
  auto late = given_back.get_future();
  ASSERT_EQ(late.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(late.get(), 7);
  std::optional<int> again;
  for (int i = 0; i < 50 && !again; ++i) again = calls.run<int>([] { return 9; }, ignore);
  EXPECT_EQ(again, 9);
}

TEST(BoundedCalls, FinishEndsTheWaitsAndGivesARunningCallItsGrace) {
  {  // A caller waiting on a hung call gives up when the program ends, long before its limit.
    BoundedCalls calls(1h);
    Gate gate;
    auto waiting = std::async(std::launch::async, [&] {
      return calls.run<int>([f = gate.opened] { f.wait(); return 1; }, ignore);
    });
    std::this_thread::sleep_for(50ms);
    calls.finish(10ms);
    ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(waiting.get());
    // No call starts after the end.
    std::atomic<bool> ran{false};
    EXPECT_FALSE(calls.run<int>([&] { ran = true; return 2; }, ignore));
    EXPECT_FALSE(ran.load());
    gate.open.set_value();
  }
  {  // The end waits for a call that is not overdue, while it is in the library.
    BoundedCalls calls(1h);
    std::atomic<bool> returned{false};
    std::promise<void> started;
    auto waiting = std::async(std::launch::async, [&] {
      return calls.run<int>(
          [&] {
            started.set_value();
            std::this_thread::sleep_for(200ms);
            returned = true;
            return 3;
          },
          ignore);
    });
    started.get_future().wait();
    calls.finish(1h);
    EXPECT_TRUE(returned.load());
    waiting.wait();
  }
}

}  // namespace
