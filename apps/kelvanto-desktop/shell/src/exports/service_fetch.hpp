#pragma once
// One loopback GET to the local service for the exports: a new client, no proxy, no redirect,
// one total time-out, the token (only to our own service) and the page's identity, the body
// held as bytes under a cap checked before each chunk.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvanto/core/http.hpp"
#include "kelvanto/core/result.hpp"
#include "kelvanto/framework/framework.hpp"
#include "service/service_process.hpp"

namespace kel::exports {

using Bytes = std::vector<std::uint8_t>;

enum class FetchFailure {
  NotOurService,  // the listener on the port is not the service we started: nothing sent
  Client,         // the client could not be built
  Send,           // bad header value, no connection, send failed, time-out before the head
  Status,         // a status other than 200
  Refused,        // the head check refused the answer
  TooLarge,       // declared or received length over the cap
  Body,           // reading the body failed (time-out included)
};

struct ServiceFetch {
  std::string path;      // sent unchanged after the origin
  std::string identity;  // X-Kelvanto-User when not empty, as received
  std::uint64_t cap = 0;
  std::chrono::milliseconds timeout{60000};
  // Further checks of a 200 head; answers the failure that ends the call.
  std::function<std::optional<FetchFailure>(const http::Response& head)> check_head;
};

// A header value is refused when it holds a byte below 0x20 other than tab, or 0x7F.
bool header_value_ok(std::string_view value);

Result<Bytes, FetchFailure> fetch_from_service(service::ServerProcess& server, const ServiceFetch& fetch);

// A body that may have gone to the page's carrier as it arrived: then `bytes` holds only its
// first kStreamHeadBytes, for checks of its opening.
inline constexpr std::size_t kStreamHeadBytes = 64;
struct FetchedBody {
  Bytes bytes;
  bool streamed = false;
};

// As fetch_from_service; a body of a declared length within the cap streams to `sink` when the
// sink opens for it (a null sink or one that does not open: held as bytes).
Result<FetchedBody, FetchFailure> fetch_from_service(service::ServerProcess& server, const ServiceFetch& fetch,
                                                     fw::RawSink* sink);

}  // namespace kel::exports
