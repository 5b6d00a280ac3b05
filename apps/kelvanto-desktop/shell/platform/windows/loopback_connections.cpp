/*
 * Lists the system's TCP connections by running netstat and handing its output, bounded by a
 * deadline and a size cap, to run_listing.
 */
#include "kelvanto/platform/loopback_connections.hpp"

#include <windows.h>

#include "kelvanto/platform/process.hpp"
#include "kelvanto/platform/win32.hpp"

namespace kel::platform {

namespace {

class NetstatLister : public ConnectionLister {
 public:
  ConnectionListing list_tcp(std::chrono::milliseconds deadline, std::size_t cap) override {
    ConnectionListing result;
    // The system's own netstat by full path, never one found first on PATH.
    const wchar_t* root = ::_wgetenv(L"SystemRoot");
    // Without the variable there is no full path to build, so the call returns before any process
    // is started.
    if (!root) {
      result.outcome = ConnectionListing::Outcome::SystemRootMissing;
      return result;
    }
    ProcessSpec spec;
    spec.program = std::filesystem::path(root) / L"System32" / L"netstat.exe";
    // All sockets, with numeric addresses and the id of the owning process.
    spec.args = {"-ano", "-p", "tcp"};
    spec.env = win::environment();
    spec.out = Stream::pipe();
    return run_listing(spec, deadline, cap);
  }
};

}  // namespace

ConnectionLister& system_connection_lister() {
  static NetstatLister lister;
  return lister;
}

}  // namespace kel::platform
