/*
 * Connects two WebSocket paths to the agent code. A request first passes check_handshake, which
 * refuses it by setting an HTTP status or lets libsoup upgrade it. The session stream then reads
 * its parameters from the query and hands the socket to attach_stream, while the events path goes
 * straight to attach_events. The ServiceContext travels as the callbacks' user data.
 */
#include "page/channels.hpp"

#include <string>

#include "log.hpp"
#include "page/agent.hpp"
#include "server.hpp"
#include "websocket.hpp"

namespace standin::page {
namespace {

// Null when the header is absent; the string belongs to the message and must not be freed.
const char* header(SoupServerMessage* msg, const char* name) {
  return soup_message_headers_get_one(soup_server_message_get_request_headers(msg), name);
}

// Setting the status is what stops the upgrade. The body is copied because it is a local string
// that dies on return.
void refuse(SoupServerMessage* msg, unsigned status, const char* message) {
  std::string body = std::string("{\"error\":") + kel::json::quote(message) + "}";
  soup_server_message_set_status(msg, status, nullptr);
  soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, body.data(), body.size());
}

// Runs before libsoup's handshake: leaving the status unset lets the upgrade go ahead.
void check_handshake(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
  const auto* context = static_cast<const ServiceContext*>(data);
  // The paused request gets no answer and no log line, and nothing here resumes it.
  if (context->behaviour.hang) {
    soup_server_message_pause(msg);
    return;
  }
  const char* upgrade = header(msg, "Upgrade");
  const char* offer = header(msg, "Sec-WebSocket-Protocol");
  const char* origin = header(msg, "Origin");
  // The first failing test decides the answer: a plain GET gets 400 even with a valid token, and a
  // bad token gets 401 before the origin is looked at.
  if (upgrade == nullptr || g_ascii_strcasecmp(upgrade, "websocket") != 0) {
    refuse(msg, SOUP_STATUS_BAD_REQUEST, "this path answers WebSocket handshakes only");
  } else if (offer == nullptr || !websocket_offer_authorised(offer, context->token)) {
    refuse(msg, SOUP_STATUS_UNAUTHORIZED, "missing or invalid API token");
  } else if (origin != nullptr && std::string_view(origin) != kAppOrigin) {
    refuse(msg, SOUP_STATUS_FORBIDDEN, "WebSocket connections are allowed only from the app");
  }
  // Status 0 means no refusal was set, so the line records the 101 that libsoup is about to send.
  unsigned status = soup_server_message_get_status(msg);
  log_line(std::string("GET ") + path + " " + (status == 0 ? "101" : std::to_string(status)));
}

// Returns a copy, so the value outlives the table; no table and no key both give an empty string.
std::string param(GHashTable* params, const char* key) {
  if (params == nullptr) return {};
  auto* value = static_cast<const char*>(g_hash_table_lookup(params, key));
  return value ? value : "";
}

// Accepts 1 to 160 ASCII letters, digits, "-" and "_": "session-evening-news" passes, "a/b" does
// not.
bool valid_session_id(const std::string& id) {
  if (id.empty() || id.size() > 160) return false;
  for (char c : id) {
    if (!g_ascii_isalnum(c) && c != '-' && c != '_') return false;
  }
  return true;
}

void on_session_stream(SoupServer*, SoupServerMessage* msg, const char*, SoupWebsocketConnection* conn, gpointer data) {
  const auto* context = static_cast<const ServiceContext*>(data);
  GUri* uri = soup_server_message_get_uri(msg);
  const char* query = uri ? g_uri_get_query(uri) : nullptr;
  // A missing or malformed query gives a null table, hence an empty session id, which is rejected
  // below.
  GHashTable* params = query ? g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, nullptr) : nullptr;
  StreamParams p{param(params, "session"), param(params, "workspace"), param(params, "agent"), param(params, "conversation_mode")};
  if (params) g_hash_table_unref(params);
  if (!valid_session_id(p.session)) {
    // The handshake is already done, so a close code replaces the HTTP error.
    soup_websocket_connection_close(conn, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, "invalid session id");
    return;
  }
  attach_stream(context->home, conn, p);
}

void on_events(SoupServer*, SoupServerMessage*, const char*, SoupWebsocketConnection* conn, gpointer) { attach_events(conn); }

}  // namespace

void register_channels(SoupServer* server, const ServiceContext& context) {
  static char kProtocol[] = "kelvanto";
  static char* kProtocols[] = {kProtocol, nullptr};
  // The callbacks get this pointer, not a copy, so the context must outlive the server. They cast
  // it back to const.
  auto* data = const_cast<ServiceContext*>(&context);
  for (const char* path : {kSessionStreamPath, kEventsPath}) {
    soup_server_add_handler(server, path, check_handshake, data, nullptr);
  }
  // The origin argument is null because check_handshake does that test.
  soup_server_add_websocket_handler(server, kSessionStreamPath, nullptr, kProtocols, on_session_stream, data, nullptr);
  soup_server_add_websocket_handler(server, kEventsPath, nullptr, kProtocols, on_events, data, nullptr);
}

}  // namespace qvm::page
