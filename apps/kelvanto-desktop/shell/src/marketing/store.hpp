#pragma once
// MarketingStore: the two view slots under a plain lock, and the one open session under a lock
// that serves its waiters in the order they asked.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kelvanto/core/lock.hpp"
#include "marketing/exchange.hpp"
#include "marketing/view.hpp"

namespace kel::marketing {

struct ViewKey {
  std::string view_id;
  std::string identity;
};

struct ViewSlots {
  std::optional<ViewKey> requested;
  std::optional<ViewKey> active;
};

// These run while the caller holds the `views` lock.
std::optional<std::string> request_view(ViewSlots& slots, ViewKey key);
bool view_is_current(const ViewSlots& slots, std::string_view view_id, std::string_view identity);
bool forget_view(ViewSlots& slots, std::string_view view_id);
bool activate_view(ViewSlots& slots, ViewKey key);

// A lock whose holders take turns in the order they asked (a ticket lock). Waiting blocks the
// calling thread, so it is taken from jobs of the blocking pool.
class FifoLock {
 public:
  class Guard {
   public:
    explicit Guard(FifoLock* owner) : owner_(owner) {}
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_) owner_->release();
    }

   private:
    FifoLock* owner_;
  };
  Guard lock();

 private:
  void release();
  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

struct MarketingSession {
  MarketingView view;
  std::string view_id;
  std::string identity;
  std::string platform;
  Connection connection;
  std::optional<json::Json> first_period;
};

class MarketingStore {
 public:
  static constexpr std::string_view state_name = "MarketingStore";

  PoisonLock<ViewSlots> views;
  FifoLock session_lock;
  // Read and written only while `session_lock` is held.
  std::optional<MarketingSession> session;

  // Takes the `views` lock itself; a poisoned lock answers false.
  bool view_still_requested(std::string_view view_id);
};

}  // namespace kel::marketing
