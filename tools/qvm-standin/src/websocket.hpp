#pragma once
// WebSocket handshakes. A browser cannot put headers on a WebSocket request, so the page
// offers two subprotocols instead: "kelvanto" and the API token. The service answers with
// "kelvanto" only, so the token never comes back in a response.
#include <string_view>

namespace standin {

inline constexpr char kWebSocketProtocol[] = "kelvanto";

// True when the Sec-WebSocket-Protocol offer holds "kelvanto" and the token.
bool websocket_offer_authorised(std::string_view offered_protocols, std::string_view token);

}  // namespace qvm
