/*
 * Takes each HTTP request through a fixed order of stages: the hang switch, the CORS headers, the
 * preflight answer, the one page served without a token, the token check and last the route table.
 * The first stage that answers ends the chain, and whatever is answered is then logged. The
 * constructor registers the handlers, but no connection arrives until listen() has succeeded. The
 * Server's own address is the handler's user data, so the object must stay in place while soup_
 * can still call back.
 */
#include "server.hpp"

#include <strings.h>

#include "kelvanto/core/random.hpp"
#include "log.hpp"
#include "page/channels.hpp"
#include "page/contract_workspace.hpp"
#include "routes.hpp"
#include "websocket.hpp"

namespace standin {
namespace {

// Every header the page sets on a request: the page's origin is not the service's, so a header
// missing here fails the request in the engine before the service sees it. Knowledge uploads name
// their file in X-Kelvanto-Filename, media uploads in X-Kelvanto-File-Name.
constexpr char kAllowedHeaders[] =
    "X-Kelvanto-Token, X-Kelvanto-User, Content-Type, Accept, X-Kelvanto-Filename, X-Kelvanto-File-Name, "
    "X-Kelvanto-Content-Sha256, X-Kelvanto-Request-Source";
// HEAD needs no entry, since browsers allow it across origins without asking.
constexpr char kAllowedMethods[] = "GET, POST, PUT, PATCH, DELETE, OPTIONS";

// The string belongs to the message's headers and is null when the header is absent, so callers
// test it before use.
const char* header(SoupServerMessage* msg, const char* name) {
  return soup_message_headers_get_one(soup_server_message_get_request_headers(msg), name);
}

bool is_websocket_upgrade(SoupServerMessage* msg) {
  const char* upgrade = header(msg, "Upgrade");
  return upgrade != nullptr && g_ascii_strcasecmp(upgrade, "websocket") == 0;
}

}  // namespace

Server::Server(ServiceContext context)
    : context_(std::move(context)), soup_(soup_server_new("server-header", "qvm-standin", nullptr)) {
  // A null path makes this the handler for paths that have no more specific one.
  soup_server_add_handler(soup_, nullptr, &Server::on_request, this, nullptr);
  page::register_channels(soup_, context_);
}

Server::~Server() { g_object_unref(soup_); }

kel::Status Server::listen(const std::string& host, std::uint16_t port) {
  GSocketAddress* address = g_inet_socket_address_new_from_string(host.c_str(), port);
  if (address == nullptr) return kel::fail("--host must be an IP address, got \"" + host + "\"");
  GError* error = nullptr;
  gboolean ok = soup_server_listen(soup_, address, static_cast<SoupServerListenOptions>(0), &error);
  // soup_server_listen does not take over the address, so it is released here, ahead of the check,
  // on success and failure alike.
  g_object_unref(address);
  if (!ok) {
    std::string text = "cannot listen on " + host + ":" + std::to_string(port) + ": " + error->message;
    g_error_free(error);
    return kel::fail(text);
  }
  return kel::ok();
}

void Server::on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer self) {
  static_cast<Server*>(self)->handle(msg, path ? path : "");
}

// An upgrade is judged by its subprotocol offer alone; a token header on it is not looked at.
// Other requests need X-Kelvanto-Token.
bool Server::authorised(SoupServerMessage* msg) const {
  if (is_websocket_upgrade(msg)) {
    const char* offer = header(msg, "Sec-WebSocket-Protocol");
    return offer != nullptr && websocket_offer_authorised(offer, context_.token);
  }
  const char* token = header(msg, "X-Kelvanto-Token");
  return token != nullptr && kel::constant_time_equal(token, context_.token);
}

void Server::handle(SoupServerMessage* msg, std::string_view path) {
  std::string_view method = soup_server_message_get_method(msg);
  // Tested first, so preflights and requests without a token hang too. The early return also skips
  // the log line.
  if (context_.behaviour.hang) {
    // Accepted, never answered: what a wedged service looks like to the desktop's probes.
    soup_server_message_pause(msg);
    return;
  }

  Exchange ex{msg, context_, {}};
  SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
  const char* origin = header(msg, "Origin");
  bool app_origin = origin != nullptr && std::string_view(origin) == kAppOrigin;
  // The answer differs by origin, so caches are told so even when the origin is refused. These
  // headers are set before any branch, which lets the page read error answers as well.
  if (origin != nullptr) soup_message_headers_append(out, "Vary", "Origin");
  if (app_origin) {
    soup_message_headers_replace(out, "Access-Control-Allow-Origin", kAppOrigin);
    soup_message_headers_replace(out, "Access-Control-Expose-Headers", "Content-Disposition");
  }

  // An OPTIONS request without Access-Control-Request-Method is no preflight and goes on to the
  // token check.
  if (method == "OPTIONS" && header(msg, "Access-Control-Request-Method") != nullptr) {
    // Preflights carry no token; only the app's own origin is let through.
    if (app_origin) {
      soup_message_headers_replace(out, "Access-Control-Allow-Methods", kAllowedMethods);
      soup_message_headers_replace(out, "Access-Control-Allow-Headers", kAllowedHeaders);
      soup_message_headers_replace(out, "Access-Control-Max-Age", "600");
      soup_server_message_set_status(msg, SOUP_STATUS_NO_CONTENT, nullptr);
    } else {
      ex.reply_error(SOUP_STATUS_FORBIDDEN, "cross-origin requests are allowed only from the app");
    }
  } else if (method == "GET" && path == page::kContractWorkspacePath) {
    page::contract_workspace_page(ex);
  } else if (!authorised(msg)) {
    ex.reply_error(SOUP_STATUS_UNAUTHORIZED, "missing or invalid API token");
  } else {
    RouteMatch match = match_route(routes(), method, path);
    switch (match.outcome) {
      case RouteMatch::Outcome::Found:
        // The handler reads its path parameters from the exchange, so they must be moved in before
        // it runs.
        ex.params = std::move(match.params);
        match.route->handler(ex);
        break;
      case RouteMatch::Outcome::BadParameter:
        ex.reply_error(SOUP_STATUS_NOT_FOUND, "invalid path parameter");
        break;
      case RouteMatch::Outcome::WrongMethod:
        ex.reply_error(SOUP_STATUS_METHOD_NOT_ALLOWED, "method not allowed");
        break;
      case RouteMatch::Outcome::NotFound:
        // GET /v1/unknown gets 501, while /unknown gets a plain 404.
        if (path.rfind("/v1/", 0) == 0) {
          ex.reply_error(SOUP_STATUS_NOT_IMPLEMENTED,
                         std::string(method) + " " + std::string(path) +
                             " is not implemented in the development service");
        } else {
          ex.reply_error(SOUP_STATUS_NOT_FOUND, "not found");
        }
        break;
    }
  }
  log_line(std::string(method) + " " + std::string(path) + " " +
           std::to_string(soup_server_message_get_status(msg)));
}

}  // namespace qvm
