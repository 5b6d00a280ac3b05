#include "kelvanto/platform/loopback_connections.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

#include "kelvanto/platform/process.hpp"

namespace kel::platform {

namespace {

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

std::optional<std::string_view> netstat_state(std::string_view ss) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kStates = {{
      {"LISTEN", "LISTENING"},
      {"ESTAB", "ESTABLISHED"},
      {"SYN-SENT", "SYN_SENT"},
      {"SYN-RECV", "SYN_RECEIVED"},
      {"FIN-WAIT-1", "FIN_WAIT_1"},
      {"FIN-WAIT-2", "FIN_WAIT_2"},
      {"CLOSE-WAIT", "CLOSE_WAIT"},
      {"CLOSING", "CLOSING"},
      {"LAST-ACK", "LAST_ACK"},
      {"TIME-WAIT", "TIME_WAIT"},
      {"CLOSED", "CLOSED"},
      {"UNCONN", "CLOSED"},
  }};
  for (const auto& [from, to] : kStates)
    if (from == ss) return to;
  return std::nullopt;
}

// "127.0.0.1:80", "[::1]:80", "*:80", "0.0.0.0:*", "127.0.0.1%lo:53" -> netstat's form, where a
// wildcard port is 0 and the any-address "*" is "[::]".
std::optional<std::string> endpoint(std::string_view ss) {
  auto colon = ss.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = ss.substr(0, colon), port = ss.substr(colon + 1);
  if (port == "*") port = "0";
  if (host == "*") host = "[::]";
  // An interface scope on an IPv4 address ("%lo") has no netstat form.
  if (!host.empty() && host.front() != '[') {
    auto pct = host.find('%');
    if (pct != std::string_view::npos) host = host.substr(0, pct);
  }
  return std::string(host) + ":" + std::string(port);
}

// The end of `digits` read from `s` at `i`, or npos when there are none.
std::size_t after_digits(std::string_view s, std::size_t i) {
  std::size_t end = i;
  while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
  return end > i ? end : std::string_view::npos;
}

// The owner list reads `users:(("name",pid=N,fd=N),...)`. The name is a quoted string that ss
// does not escape, so it may itself hold `",pid=` and the like: a closing quote counts only where
// the rest of the list then reads to the end. `settled` remembers the entry starts already tried.
bool entries_from(std::string_view s, std::size_t at, std::vector<signed char>& settled, std::string* pid) {
  if (settled[at] >= 0) return settled[at] != 0;
  bool ok = false;
  if (s.substr(at, 2) == "(\"") {
    for (auto q = s.find('"', at + 2); !ok && q != std::string_view::npos; q = s.find('"', q + 1)) {
      if (s.substr(q, 6) != "\",pid=") continue;
      auto pid_end = after_digits(s, q + 6);
      if (pid_end == std::string_view::npos || s.substr(pid_end, 4) != ",fd=") continue;
      auto fd_end = after_digits(s, pid_end + 4);
      if (fd_end == std::string_view::npos || s.substr(fd_end, 1) != ")") continue;
      std::size_t next = fd_end + 1;
      ok = s.substr(next) == ")" || (s.substr(next, 1) == "," && next + 1 < s.size() && entries_from(s, next + 1, settled, nullptr));
      if (ok && pid) *pid = std::string(s.substr(q + 6, pid_end - q - 6));
    }
  }
  settled[at] = ok ? 1 : 0;
  return ok;
}

std::string owner_pid(std::string_view users) {
  while (!users.empty() && (users.back() == ' ' || users.back() == '\t' || users.back() == '\r')) users.remove_suffix(1);
  constexpr std::string_view kPrefix = "users:(";
  if (!users.starts_with(kPrefix)) return "0";
  std::vector<signed char> settled(users.size() + 1, -1);
  std::string pid;
  return entries_from(users, kPrefix.size(), settled, &pid) ? pid : "0";
}

class SsLister final : public ConnectionLister {
 public:
  ConnectionListing list_tcp(std::chrono::milliseconds deadline, std::size_t cap) override {
    ConnectionListing result;
    // A fixed program path, like netstat under the system folder: never a search of PATH.
    std::string program;
    for (const char* candidate : {"/usr/bin/ss", "/bin/ss", "/usr/sbin/ss", "/sbin/ss"})
      if (::access(candidate, X_OK) == 0) {
        program = candidate;
        break;
      }
    if (program.empty()) {
      result.outcome = ConnectionListing::Outcome::SpawnFailed;
      result.os_error = ENOENT;
      return result;
    }
    ProcessSpec spec;
    spec.program = program;
    spec.args = {"-Htanp"};
    spec.env = {"LC_ALL=C", "PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
    spec.out = Stream::pipe();
    auto listing = run_listing(spec, deadline, cap);
    if (listing.outcome != ConnectionListing::Outcome::Collected) return listing;
    result.outcome = ConnectionListing::Outcome::Collected;
    std::string_view text = listing.text;
    while (!text.empty()) {
      auto nl = text.find('\n');
      std::string_view line = text.substr(0, nl);
      if (auto converted = ss_line_to_netstat(line)) result.text += *converted + "\n";
      text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    }
    return result;
  }
};

}  // namespace

std::optional<std::string> ss_line_to_netstat(std::string_view line) {
  // State, Recv-Q, Send-Q, local, peer, then the owner ("users:((...))") when known.
  auto f = fields(line);
  if (f.size() < 5) return std::nullopt;
  auto state = netstat_state(f[0]);
  auto local = endpoint(f[3]);
  auto remote = endpoint(f[4]);
  if (!state || !local || !remote) return std::nullopt;
  // The owner may name a program with blanks in it: read the rest of the line.
  std::string pid = f.size() > 5 ? owner_pid(line.substr(static_cast<std::size_t>(f[5].data() - line.data()))) : "0";
  return "TCP " + *local + " " + *remote + " " + std::string(*state) + " " + pid;
}

ConnectionLister& system_connection_lister() {
  static SsLister lister;
  return lister;
}

}  // namespace kel::platform
