#pragma once
// The one HTTP client of the program, over libcurl. A request never uses a proxy unless it asks
// for one (loopback calls must reach 127.0.0.1 directly), follows no redirect unless it gives a
// bound, has one total time-out, and holds its body under a cap that is checked before each
// received chunk is kept. Large downloads stream their body to a callback instead, and may be
// stopped between chunks or while the server stalls.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvanto/core/result.hpp"

namespace kel::http {

using Header = std::pair<std::string, std::string>;

struct Response;
struct Error;

// Requests that name the same pool may reuse each other's connections and TLS sessions, so a
// series of requests to one server does not pay a handshake each. Used by one thread at a time.
class ConnectionPool {
 public:
  ConnectionPool();
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;
  void* handle() const { return share_; }

 private:
  void* share_;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::string body;
  // From the start of the request to the end of the body (or of the head, with headers_only);
  // zero: no overall limit.
  std::chrono::milliseconds total_timeout{30000};
  std::optional<std::chrono::milliseconds> connect_timeout;
  // A transfer that receives nothing for this long fails with ErrorKind::Timeout (whole seconds,
  // at least one).
  std::optional<std::chrono::milliseconds> read_timeout;
  // The body may hold at most this many bytes; more fails with ErrorKind::TooLarge.
  std::size_t max_body_bytes = 16 * 1024 * 1024;
  // Ends the request as soon as the response head has arrived; the body is never read.
  bool headers_only = false;
  // How many redirects may be followed; 0 answers the redirect itself.
  long max_redirects = 0;
  // Proxies of the environment are honoured only when true.
  bool use_proxy = false;
  // With use_proxy: this proxy address instead of the environment's.
  std::optional<std::string> proxy;
  // Connections kept between requests; none: a connection of its own.
  std::shared_ptr<ConnectionPool> connections;
  // Where the body goes instead of Response::body, as bytes (max_body_bytes applies the same).
  std::vector<std::uint8_t>* body_bytes = nullptr;
  // Judges the final response's head (not a redirect that is being followed) before any of
  // its body is read; an error it answers ends the request with that error.
  std::function<std::optional<Error>(const Response& head)> check_head;
  // Refuses plain http, for the address and for every redirect.
  bool https_only = false;
  // A final status of 400 or more fails with ErrorKind::Status instead of answering.
  bool fail_on_error_status = false;
  // Trust store for server certificates (a PEM file); none: the system's.
  std::optional<std::string> ca_file;
  // Streaming: the final response's body goes here chunk by chunk (at most 64 KiB each) instead
  // of into Response::body, and max_body_bytes does not apply. False ends the transfer with
  // ErrorKind::Aborted.
  std::function<bool(std::string_view chunk)> on_body;
  // Asked about once a second while the transfer runs, stalls included; false ends it with
  // ErrorKind::Aborted.
  std::function<bool()> keep_going;
  // Called for each piece of the final response's body once it is kept, with the length the
  // response announced (Content-Length), when it announced one.
  std::function<void(std::size_t length, std::optional<std::uint64_t> announced)> on_body_piece;
};

struct Response {
  std::uint16_t status = 0;
  std::vector<Header> headers;  // of the final response, names as sent, values trimmed
  std::string body;

  // The first value of the header `name` (compared without regard to case), exactly as sent
  // apart from the surrounding blanks.
  std::optional<std::string_view> header(std::string_view name) const;
  // Whether the header is present with exactly `value` (case-sensitive).
  bool header_is(std::string_view name, std::string_view value) const;
  // Content-Length when it is a decimal number.
  std::optional<std::uint64_t> content_length() const;
};

enum class ErrorKind {
  ClientFailed,  // the client could not be set up
  Timeout,       // the total time-out, or a connection or read that timed out
  Connect,       // the connection could not be established
  TooLarge,      // the body passed max_body_bytes, or its announced length did
  Status,        // a status of 400 or more, with fail_on_error_status
  Aborted,       // on_body or keep_going said stop
  Partial,       // the connection closed before the announced length had arrived
  Refused,       // check_head refused the head
  Redirect,      // a redirect past max_redirects, or to a scheme the request does not allow
  Request,       // anything else
};

struct Error {
  ErrorKind kind = ErrorKind::Request;
  std::string message;
  bool head_complete = false;  // the final response head had arrived
};

Result<Response, Error> send(const Request& request);

}  // namespace kel::http
