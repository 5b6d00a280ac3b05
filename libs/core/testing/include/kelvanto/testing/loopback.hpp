#pragma once
// Tests' loopback sockets: a TCP socket bound to a port the system chose on 127.0.0.1, and the
// number of a port that was free a moment ago.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace kel::testing {

class LoopbackSocket {
 public:
  // Throws when no socket can be bound; `backlog` > 0 also starts listening.
  explicit LoopbackSocket(int backlog = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        (backlog > 0 && ::listen(fd_, backlog) != 0)) {
      if (fd_ >= 0) ::close(fd_);
      throw std::runtime_error("cannot bind a loopback socket");
    }
    port_ = ntohs(addr.sin_port);
  }
  ~LoopbackSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  int fd() const { return fd_; }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A port nothing listens on right now (the socket that found it is closed again).
inline std::uint16_t free_loopback_port() { return LoopbackSocket().port(); }

}  // namespace kel::testing
