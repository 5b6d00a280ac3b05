#include "exports/service_fetch.hpp"

#include "exports/service_peer.hpp"

namespace kel::exports {

bool header_value_ok(std::string_view value) {
  // The unsigned type matters: as signed char, bytes from 0x80 up would be negative and fail the
  // first test. Carriage return and line feed are refused, so a value cannot begin another header
  // line.
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

Result<Bytes, FetchFailure> fetch_from_service(service::ServerProcess& server, const ServiceFetch& fetch) {
  // With no sink nothing is streamed, so `bytes` holds the whole body.
  auto body = fetch_from_service(server, fetch, nullptr);
  if (!body) return tl::unexpected(body.error());
  return std::move(body->bytes);
}

Result<FetchedBody, FetchFailure> fetch_from_service(service::ServerProcess& server, const ServiceFetch& fetch,
                                                     fw::RawSink* sink) {
  auto failed = [](FetchFailure f) { return tl::unexpected(f); };
  if (!header_value_ok(fetch.identity) || !header_value_ok(server.api_token)) return failed(FetchFailure::Send);
  if (!service_listens(server)) return failed(FetchFailure::NotOurService);

  FetchedBody body;
  // Keeps the exact reason when a callback stops the transfer, since the HTTP error says just
  // Refused or Aborted.
  std::optional<FetchFailure> refused;
  std::optional<std::uint64_t> declared;
  std::uint64_t received = 0;
  http::Request request;
  request.url = "http://127.0.0.1:" + std::to_string(server.port) + fetch.path;
  request.headers.emplace_back("X-Kelvanto-Token", server.api_token);
  if (!fetch.identity.empty()) request.headers.emplace_back("X-Kelvanto-User", fetch.identity);
  request.total_timeout = fetch.timeout;
  request.max_body_bytes = std::size_t(fetch.cap);
  request.body_bytes = &body.bytes;
  request.check_head = [&](const http::Response& head) -> std::optional<http::Error> {
    // The caller's check sees 200 heads only.
    if (head.status != 200) refused = FetchFailure::Status;
    else if (fetch.check_head) refused = fetch.check_head(head);
    if (refused) return http::Error{http::ErrorKind::Refused, "refused", true};
    declared = head.content_length();
    // The cap comes before sink->open, so the sink is not opened for a body declared too large.
    if (declared && *declared > fetch.cap) refused = FetchFailure::TooLarge;
    else if (sink && declared) body.streamed = sink->open(*declared);
    if (sink && !body.streamed && declared && !refused) body.bytes.reserve(std::size_t(*declared));
    if (!refused) return std::nullopt;
    return http::Error{http::ErrorKind::Refused, "refused", true};
  };
  if (sink) {
    // The cap is checked before each chunk, as for a held body.
    request.on_body = [&](std::string_view chunk) {
      const auto* data = reinterpret_cast<const std::uint8_t*>(chunk.data());
      // Written as a subtraction so the sum cannot overflow; `received` stays at or below the cap.
      // With a cap of 1000 and 900 received, a chunk of 101 is refused before any of it is stored
      // or written.
      if (chunk.size() > fetch.cap - received) {
        refused = FetchFailure::TooLarge;
        return false;
      }
      received += chunk.size();
      if (!body.streamed) {
        body.bytes.insert(body.bytes.end(), data, data + chunk.size());
        return true;
      }
      // Tops the opening up to kStreamHeadBytes, even when it arrives in several small chunks.
      if (body.bytes.size() < kStreamHeadBytes) {
        body.bytes.insert(body.bytes.end(), data, data + std::min(chunk.size(), kStreamHeadBytes - body.bytes.size()));
      }
      if (sink->write(data, chunk.size())) return true;
      refused = FetchFailure::Body;
      return false;
    };
  }
  auto response = http::send(request);
  if (response) {
    // A streamed body is whole only at its declared length.
    if (body.streamed && received != *declared) return failed(FetchFailure::Body);
    return body;
  }
  const http::Error& error = response.error();
  switch (error.kind) {
    // The fallback covers a refusal for which no callback recorded a reason.
    case http::ErrorKind::Refused: return failed(refused.value_or(FetchFailure::Refused));
    case http::ErrorKind::Aborted: return failed(refused.value_or(FetchFailure::Body));
    case http::ErrorKind::ClientFailed: return failed(FetchFailure::Client);
    case http::ErrorKind::TooLarge: return failed(FetchFailure::TooLarge);
    // What is left is split by progress: after a complete head it counts as a body failure, before
    // that as a send failure.
    default: return failed(error.head_complete ? FetchFailure::Body : FetchFailure::Send);
  }
}

}  // namespace kel::exports
