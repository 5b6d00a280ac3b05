#include "kelvanto/stt/bounded_call.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using kel::stt::BoundedCalls;
using namespace std::chrono_literals;

// A call that hangs until the test lets it go, as a sound server's stale lock holds its clients.
// Let go at the latest when the gate goes, so a failed expectation does not leave a wait behind.
struct Gate {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  std::atomic<bool> gone{false};
  void let_go() {
    if (!gone.exchange(true)) open.set_value();
  }
  ~Gate() { let_go(); }
};

// Lets the gate go before the futures declared before it are waited for at the scope's end.
struct LetGo {
  Gate& gate;
  ~LetGo() { gate.let_go(); }
};

void ignore(int&&) {}

// Whether `f` is ready well within the test's time; a wait that never ends is a failure, not a hang.
template <class F>
bool ends(F& f) {
  return f.wait_for(30s) == std::future_status::ready;
}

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
            const int now = ++running;
            for (int seen = most.load(); seen < now && !most.compare_exchange_weak(seen, now);) {
            }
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
  Gate giving_back;
  std::promise<int> given_back;
  EXPECT_FALSE(calls.run<int>([f = gate.opened] { f.wait(); return 7; },
                              [&, f = giving_back.opened](int&& v) {
                                given_back.set_value(v);
                                f.wait();
                              }));

  // While it hangs, later callers give up at once, without waiting out their limit, and their
  // calls do not run.
  std::atomic<int> ran{0};
  const auto asked = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(calls.run<int>([&] { return ++ran; }, ignore));
  // Each waiting out its limit would take 900 ms in all.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 3 * 300ms);
  EXPECT_EQ(ran.load(), 0);

  // Once it returns, what it holds goes back. While that is given back, no next call starts
  // under it, and callers are not held by it either.
  gate.let_go();
  auto late = given_back.get_future();
  ASSERT_TRUE(ends(late));
  EXPECT_EQ(late.get(), 7);
  auto meanwhile = std::async(std::launch::async, [&] { return calls.run<int>([&] { return ++ran; }, ignore); });
  EXPECT_TRUE(ends(meanwhile));
  giving_back.let_go();
  EXPECT_FALSE(meanwhile.get());
  EXPECT_EQ(ran.load(), 0);

  // Then calls are answered again. (One not started within its limit on a loaded machine is
  // itself overdue for a moment: ask until one is answered.)
  std::optional<int> again;
  for (const auto until = std::chrono::steady_clock::now() + 30s; !again && std::chrono::steady_clock::now() < until;) {
    again = calls.run<int>([] { return 9; }, ignore);
    if (!again) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(again, 9);
}

TEST(BoundedCalls, ACallThatThrowsAnswersNothingAndHoldsNoLaterCall) {
  BoundedCalls calls(30s);
  EXPECT_FALSE(calls.run<int>([]() -> int { throw std::runtime_error("no sound server"); }, ignore));
  EXPECT_EQ(calls.run<int>([] { return 4; }, ignore), 4);
}

TEST(BoundedCalls, FinishEndsTheWaitsAndGivesARunningCallItsGraceOnce) {
  {  // No call starts after the end, even with none running. (One that did would run on: the
     // end asked again waits for it, so it has run by the time `ran` is read.)
    BoundedCalls calls(1h);
    calls.finish(1h);
    std::atomic<bool> ran{false};
    EXPECT_FALSE(calls.run<int>([&] { ran = true; return 2; }, ignore));
    calls.finish(1h);
    EXPECT_FALSE(ran.load());
  }
  {  // A caller waiting on a hung call gives up when the program ends, long before its limit.
    BoundedCalls calls(1h);
    Gate gate;
    std::promise<void> started;
    auto waiting = std::async(std::launch::async, [&calls, &started, f = gate.opened] {
      return calls.run<int>(
          [&started, f] {
            started.set_value();
            f.wait();
            return 1;
          },
          ignore);
    });
    LetGo let_go{gate};
    started.get_future().wait();
    calls.finish(10ms);
    EXPECT_TRUE(ends(waiting));
    // The grace was given: the end asked again (the exit does, step after step) does not wait
    // for the hung call again.
    auto again = std::async(std::launch::async, [&] { calls.finish(1h); });
    EXPECT_TRUE(ends(again));
    gate.let_go();
    EXPECT_FALSE(waiting.get());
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
  {  // ... and while what it returned to a caller given up at the end is given back.
    BoundedCalls calls(1h);
    Gate gate;
    std::promise<void> started;
    std::atomic<bool> given_back{false};
    auto waiting = std::async(std::launch::async, [&] {
      return calls.run<int>(
          [&, f = gate.opened] {
            started.set_value();
            f.wait();
            return 5;
          },
          [&](int&&) {
            std::this_thread::sleep_for(200ms);
            given_back = true;
          });
    });
    LetGo let_go{gate};
    started.get_future().wait();
    auto ending = std::async(std::launch::async, [&] { calls.finish(1h); });
    EXPECT_TRUE(ends(waiting));
    gate.let_go();
    EXPECT_FALSE(waiting.get());
    EXPECT_TRUE(ends(ending));
    EXPECT_TRUE(given_back.load());
  }
  {  // An overdue call is left where it hangs: the end does not wait for it.
    BoundedCalls calls(100ms);
    Gate gate;
    LetGo let_go{gate};
    EXPECT_FALSE(calls.run<int>([f = gate.opened] { f.wait(); return 6; }, ignore));
    auto ending = std::async(std::launch::async, [&] { calls.finish(1h); });
    EXPECT_TRUE(ends(ending));
    gate.let_go();
  }
}

}  // namespace
