/*
 * Turns a text listing of TCP connections into JSON showing who listens on a given port and which
 * loopback clients are connected to it. The collector asks the lister for the text, reports each
 * failed listing as an outcome of its own, and passes a collected one to the parser. The parser
 * splits each line into columns, reads addresses and process id, and keeps the rows that have a
 * role on the port. A line that does not parse is skipped and does not fail the whole result.
 */
#include "service/startup_connections.hpp"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <array>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "service/text.hpp"

namespace kel::service {

namespace {

using Json = kel::json::Json;

// An IPv4 address fills only the first four bytes, so every reader of bytes has to look at v6
// first.
struct SocketAddress {
  bool v6 = false;
  std::array<unsigned char, 16> bytes{};
  std::uint16_t port = 0;
  std::string text;  // dotted quad or compressed IPv6
};

std::optional<std::uint16_t> parse_port(std::string_view s) {
  // Five digits keep the value at 99999 or less, so the sum cannot overflow before the range
  // check; "65536" gets that far and is refused there.
  if (s.empty() || s.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::optional<SocketAddress> parse_socket(std::string_view s) {
  SocketAddress a;
  std::string host;
  std::string_view port;
  if (!s.empty() && s.front() == '[') {
    auto close = s.find(']');
    if (close == std::string_view::npos || close + 1 >= s.size() || s[close + 1] != ':') return std::nullopt;
    std::string_view inner = s.substr(1, close - 1);
    if (auto pct = inner.find('%'); pct != std::string_view::npos) {
      std::string_view scope = inner.substr(pct + 1);
      // The scope must be a whole decimal number that fits 32 bits, but its value is dropped:
      // addresses are compared and shown without it.
      std::uint32_t ignored;
      auto [p, ec] = std::from_chars(scope.data(), scope.data() + scope.size(), ignored);
      if (scope.empty() || ec != std::errc() || p != scope.data() + scope.size()) return std::nullopt;
      inner = inner.substr(0, pct);
    }
    host = std::string(inner);
    port = s.substr(close + 2);
    a.v6 = true;
    if (::inet_pton(AF_INET6, host.c_str(), a.bytes.data()) != 1) return std::nullopt;
  } else {
    auto colon = s.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = std::string(s.substr(0, colon));
    port = s.substr(colon + 1);
    if (::inet_pton(AF_INET, host.c_str(), a.bytes.data()) != 1) return std::nullopt;
  }
  auto p = parse_port(port);
  if (!p) return std::nullopt;
  a.port = *p;
  // Written back from the bytes, so different spellings come out alike: "0:0:0:0:0:0:0:1" is shown
  // as "::1". The buffer size for IPv6 also holds any IPv4 text.
  char buffer[INET6_ADDRSTRLEN] = {0};
  ::inet_ntop(a.v6 ? AF_INET6 : AF_INET, a.bytes.data(), buffer, sizeof buffer);
  a.text = buffer;
  return a;
}

std::optional<std::uint32_t> parse_pid(std::string_view s) {
  // from_chars accepts no plus sign, so one is removed here; "++5" and "12a" are still refused.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return value;
}

bool unspecified(const SocketAddress& a) {
  std::size_t n = a.v6 ? 16 : 4;
  for (std::size_t i = 0; i < n; ++i)
    if (a.bytes[i] != 0) return false;
  return true;
}

bool ipv4_localhost(const SocketAddress& a) {
  return !a.v6 && a.bytes[0] == 127 && a.bytes[1] == 0 && a.bytes[2] == 0 && a.bytes[3] == 1;
}

bool loopback(const SocketAddress& a) {
  if (!a.v6) return a.bytes[0] == 127;
  for (int i = 0; i < 15; ++i)
    if (a.bytes[static_cast<std::size_t>(i)] != 0) return false;
  return a.bytes[15] == 1;
}

constexpr std::array<std::string_view, 12> kStates = {
    "CLOSED",     "LISTENING",  "SYN_SENT", "SYN_RECEIVED", "ESTABLISHED", "FIN_WAIT_1",
    "FIN_WAIT_2", "CLOSE_WAIT", "CLOSING",  "LAST_ACK",     "TIME_WAIT",   "DELETE_TCB"};

// The pieces are views into the line and stay valid only as long as its text does. A run of blanks
// separates once, and a trailing '\r' is dropped with them.
std::vector<std::string_view> pieces(std::string_view line) {
  std::vector<std::string_view> out;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && blank(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !blank(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

}  // namespace

Json parse_netstat_connections(std::string_view output, std::uint16_t port) {
  Json rows = Json::array();
  bool truncated = false;
  std::size_t at = 0;
  // The last line needs no newline: after it, at becomes size + 1, which ends the loop.
  while (at <= output.size()) {
    auto nl = output.find('\n', at);
    std::string_view line = output.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    at = nl == std::string_view::npos ? output.size() + 1 : nl + 1;
    if (!is_valid_utf8(line)) continue;
    auto p = pieces(line);
    // The five columns are protocol, local address, remote address, state and process id.
    if (p.size() != 5 || p[0] != "TCP") continue;
    auto local = parse_socket(p[1]);
    auto remote = parse_socket(p[2]);
    auto pid = parse_pid(p[4]);
    if (!local || !remote || !pid) continue;
    std::string_view state = p[3];
    const char* role = nullptr;
    if (local->port == port && (unspecified(*local) || ipv4_localhost(*local)) && state == "LISTENING") role = "listener";
    else if (ipv4_localhost(*remote) && remote->port == port && loopback(*local)) role = "client";
    if (!role) continue;
    bool known = false;
    for (auto s : kStates) known = known || s == state;
    if (!known) continue;
    // Checked only once a further row has qualified, so exactly kMaxRows matches leave truncated
    // false.
    if (rows.size() == kMaxRows) {
      truncated = true;
      break;
    }
    // Keys in ascending order, as every field of a start-up log line.
    Json row = Json::object();
    row["local_address"] = local->text;
    row["local_port"] = local->port;
    row["pid"] = *pid;
    row["role"] = role;
    row["state"] = std::string(state);
    rows.push_back(std::move(row));
  }
  Json result = Json::object();
  result["outcome"] = "collected";
  result["rows"] = std::move(rows);
  result["truncated"] = truncated;
  return result;
}

Json collect_loopback_connections(std::uint16_t port, platform::ConnectionLister& lister) {
  using Outcome = platform::ConnectionListing::Outcome;
  auto listing = lister.list_tcp(kListingDeadline, kListingCap);
  Json result = Json::object();
  switch (listing.outcome) {
    case Outcome::SystemRootMissing:
      result["outcome"] = "system_root_missing";
      return result;
    case Outcome::SpawnFailed:
      result["os_error"] = listing.os_error ? Json(*listing.os_error) : Json(nullptr);
      result["outcome"] = "spawn_failed";
      return result;
    case Outcome::Timeout:
    case Outcome::ReadFailed:
    case Outcome::OutputLimit:
      result["outcome"] = listing.outcome == Outcome::Timeout      ? "timeout"
                          : listing.outcome == Outcome::ReadFailed ? "read_failed"
                                                                   : "output_limit";
      // These three outcomes share one shape, and reaped is passed on as the lister reported it.
      result["reaped"] = listing.reaped;
      return result;
    case Outcome::CommandFailed:
      result["exit_code"] = listing.exit_code;
      result["outcome"] = "command_failed";
      return result;
    case Outcome::Collected: break;
  }
  return parse_netstat_connections(listing.text, port);
}

}  // namespace kel::service
