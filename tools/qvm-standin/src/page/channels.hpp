#pragma once
// The two WebSocket channels of the page: the session stream and the events channel.
#include <libsoup/soup.h>

#include "exchange.hpp"

namespace standin::page {

inline constexpr char kSessionStreamPath[] = "/kelvanto/v1/session-stream";
inline constexpr char kEventsPath[] = "/ws/events";

// Registers both channels on the server. Handshakes need the subprotocols "kelvanto" and the
// token, and an Origin that is absent or the app's own; the answer names "kelvanto" only.
void register_channels(SoupServer* server, const ServiceContext& context);

}  // namespace qvm::page
