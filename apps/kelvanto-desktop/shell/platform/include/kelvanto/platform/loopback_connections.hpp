#pragma once
// The system's listing of TCP connections, in the netstat line form that the diagnostics'
// parser reads ("TCP <local> <remote> <STATE> <pid>", one per line). On Windows it is
// `%SystemRoot%\System32\netstat.exe -ano -p tcp` as it prints it (SystemRootMissing when that
// variable is unset); on Linux it comes from `ss -Htanp`; the fake answers fixed text.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kel::platform {

struct ConnectionListing {
  enum class Outcome { SystemRootMissing, SpawnFailed, Timeout, ReadFailed, OutputLimit, CommandFailed, Collected };
  Outcome outcome = Outcome::Collected;
  std::optional<int> os_error;  // SpawnFailed
  bool reaped = false;          // Timeout, ReadFailed, OutputLimit
  int exit_code = 0;            // CommandFailed
  std::string text;             // Collected: netstat line form
};

class ConnectionLister {
 public:
  virtual ~ConnectionLister() = default;
  // Runs the listing under `deadline`, holding at most `cap` bytes of its output.
  virtual ConnectionListing list_tcp(std::chrono::milliseconds deadline, std::size_t cap) = 0;
};

ConnectionLister& system_connection_lister();

struct ProcessSpec;
// Runs the listing program of `spec` (its output piped) under the limits and maps what became
// of it; on Collected, `text` is the program's output as it printed it.
ConnectionListing run_listing(const ProcessSpec& spec, std::chrono::milliseconds deadline, std::size_t cap);

// One line of `ss -Htanp` in the netstat form, or none for a line it cannot read. A socket
// without a known owner gets pid 0, as netstat shows for TIME_WAIT.
std::optional<std::string> ss_line_to_netstat(std::string_view line);

// Fake (kel_platform_fake): answers the listing it holds and records the limits it was given.
class FixedConnectionLister final : public ConnectionLister {
 public:
  explicit FixedConnectionLister(ConnectionListing answer) : answer_(std::move(answer)) {}
  ConnectionListing list_tcp(std::chrono::milliseconds deadline, std::size_t cap) override;
  std::chrono::milliseconds last_deadline{0};
  std::size_t last_cap = 0;

 private:
  ConnectionListing answer_;
};

}  // namespace kel::platform
