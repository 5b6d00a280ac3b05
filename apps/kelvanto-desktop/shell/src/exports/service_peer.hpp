#pragma once
// The token goes only to the service this program started. Before a request carries it, the
// listener on the service's port must belong to that service's process group: a port left by
// a service that died may have been taken by another program.
#include <cstdint>
#include <istream>

#include "service/service_process.hpp"

namespace kel::exports {

// Whether a process of the running service's group listens on 127.0.0.1:port.
bool service_listens(service::ServerProcess& server);

// The process group `pgid` has a member listening on 127.0.0.1:port (IPv4 loopback).
bool group_listens_on(int pgid, std::uint16_t port);

// Field 5 of an open /proc/<pid>/stat, after the command name in parentheses; -1 when it cannot
// be read, as when the process has ended since.
int process_group_in(std::istream& stat);

}  // namespace kel::exports
