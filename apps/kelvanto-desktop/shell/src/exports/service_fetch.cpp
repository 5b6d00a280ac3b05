#include "exports/service_fetch.hpp"

#include "exports/service_peer.hpp"

namespace kel::exports {

bool header_value_ok(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

Result<Bytes, FetchFailure> fetch_from_service(service::ServerProcess& server, const ServiceFetch& fetch) {
  auto failed = [](FetchFailure f) { return tl::unexpected(f); };
  if (!header_value_ok(fetch.identity) || !header_value_ok(server.api_token)) return failed(FetchFailure::Send);
  if (!service_listens(server)) return failed(FetchFailure::NotOurService);

  Bytes body;
  std::optional<FetchFailure> refused;
  http::Request request;
  request.url = "http://127.0.0.1:" + std::to_string(server.port) + fetch.path;
  request.headers.emplace_back("X-Kelvanto-Token", server.api_token);
  if (!fetch.identity.empty()) request.headers.emplace_back("X-Kelvanto-User", fetch.identity);
  request.total_timeout = fetch.timeout;
  request.max_body_bytes = std::size_t(fetch.cap);
  request.body_bytes = &body;
  request.check_head = [&](const http::Response& head) -> std::optional<http::Error> {
    if (head.status != 200) refused = FetchFailure::Status;
    else if (fetch.check_head) refused = fetch.check_head(head);
    if (!refused) return std::nullopt;
    return http::Error{http::ErrorKind::Refused, "refused", true};
  };
  auto response = http::send(request);
  if (response) return body;
  const http::Error& error = response.error();
  switch (error.kind) {
    case http::ErrorKind::Refused: return failed(refused.value_or(FetchFailure::Refused));
    case http::ErrorKind::ClientFailed: return failed(FetchFailure::Client);
    case http::ErrorKind::TooLarge: return failed(FetchFailure::TooLarge);
    default: return failed(error.head_complete ? FetchFailure::Body : FetchFailure::Send);
  }
}

}  // namespace kel::exports
