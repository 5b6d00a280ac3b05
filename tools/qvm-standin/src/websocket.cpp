/*
 * Splits a subprotocol offer at its commas and accepts it when the protocol name and the token
 * both appear, in either order.
 */
#include "websocket.hpp"

#include "kelvanto/core/random.hpp"

namespace standin {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool websocket_offer_authorised(std::string_view offered, std::string_view token) {
  // Otherwise the empty item after the comma in "kelvanto," would match an empty token.
  if (token.empty()) return false;
  bool named = false;
  bool token_seen = false;
  while (true) {
    std::size_t comma = offered.find(',');
    std::string_view item = trim(offered.substr(0, comma));
    if (item == kWebSocketProtocol) {
      named = true;
    } else if (kel::constant_time_equal(item, token)) {
      token_seen = true;
    }
    if (comma == std::string_view::npos) break;
    offered.remove_prefix(comma + 1);
  }
  return named && token_seen;
}

}  // namespace qvm
