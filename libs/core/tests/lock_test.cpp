/*
 * Checks that an exception leaving a scope that holds the guard poisons the lock, that a normal
 * release does not, and that the value can still be read afterwards.
 */
#include "kelvanto/core/lock.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(PoisonLock, HolderThatFailsPoisonsLaterLockers) {
  kel::PoisonLock<int> lock(1);
  {
    auto g = lock.lock();
    ASSERT_TRUE(g);
    **g = 2;
  }
  EXPECT_FALSE(lock.is_poisoned());
  try {
    auto g = lock.lock();
    **g = 3;
    // Unwinding destroys g while the exception is in flight.
    throw std::runtime_error("inside");
  } catch (const std::runtime_error&) {
  }
  auto again = lock.lock();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(*lock.lock_ignoring_poison(), 3);
}

TEST(PoisonLock, ExplicitPoison) {
  kel::PoisonLock<int> lock;
  (*lock.lock()).poison();
  EXPECT_TRUE(lock.is_poisoned());
}
