/*
 * Returns the same stored listing each time, without applying the limits it records.
 */
#include "kelvanto/platform/loopback_connections.hpp"

namespace kel::platform {

ConnectionListing FixedConnectionLister::list_tcp(std::chrono::milliseconds deadline, std::size_t cap) {
  last_deadline = deadline;
  last_cap = cap;
  return answer_;
}

}  // namespace kel::platform
