/*
 * Moves views between the requested and active slots and hands out the session lock in arrival
 * order. A view is requested first and activated once it exists, provided no other id was
 * requested in between.
 */
#include "marketing/store.hpp"

namespace kel::marketing {

std::optional<std::string> request_view(ViewSlots& slots, ViewKey key) {
  slots.requested = std::move(key);
  std::optional<std::string> previous;
  // The returned id names a view that no slot holds any more; the caller has to close it.
  if (slots.active) previous = std::move(slots.active->view_id);
  slots.active.reset();
  return previous;
}

bool view_is_current(const ViewSlots& slots, std::string_view view_id, std::string_view identity) {
  return slots.requested && slots.requested->view_id == view_id && slots.active && slots.active->view_id == view_id &&
         slots.active->identity == identity;
}

bool forget_view(ViewSlots& slots, std::string_view view_id) {
  if (slots.requested && slots.requested->view_id == view_id) slots.requested.reset();
  if (slots.active && slots.active->view_id == view_id) {
    slots.active.reset();
    return true;
  }
  return false;
}

bool activate_view(ViewSlots& slots, ViewKey key) {
  // Just the view id is compared; the active slot takes its identity from the given key.
  if (!slots.requested || slots.requested->view_id != key.view_id) return false;
  slots.active = std::move(key);
  return true;
}

FifoLock::Guard FifoLock::lock() {
  std::unique_lock<std::mutex> l(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  // With serving_ at 3, ticket 4 sleeps until the holder of 3 releases.
  turn_.wait(l, [&] { return serving_ == ticket; });
  return Guard(this);
}

void FifoLock::release() {
  {
    std::lock_guard<std::mutex> l(mutex_);
    ++serving_;
  }
  // Wakes every waiter, since a single wake-up could reach one whose turn has not come.
  turn_.notify_all();
}

bool MarketingStore::view_still_requested(std::string_view view_id) {
  auto slots = views.lock();
  return slots && (*slots)->requested && (*slots)->requested->view_id == view_id;
}

}  // namespace kel::marketing
