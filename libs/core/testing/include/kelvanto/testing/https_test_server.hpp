#pragma once
// A local HTTPS server for download tests. Its certificate comes from a test CA made when the
// server starts (with the openssl command), trusted only by clients given ca_file(). Each path
// answers as its Route says: a body (repeated up to a size), a status, byte ranges, a redirect,
// or a fault (announcing more than it sends, stalling after some bytes).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kelvanto/testing/temp_dir.hpp"

namespace kel::testing {

class HttpsTestServer {
 public:
  struct Route {
    int status = 200;
    std::string body;
    // The body repeated (and cut) to this many bytes, for large files without holding them.
    std::optional<std::uint64_t> size;
    // Answers "Range: bytes=a-b" (and "a-") with 206 and the slice.
    bool ranges = true;
    // Sends a 302 to this address (absolute, or a path on this server).
    std::optional<std::string> redirect_to;
    // Content-Length announces this many bytes, whatever is sent; the connection then closes.
    std::optional<std::uint64_t> declared_size;
    // Sends this many bytes of the body, then sends nothing more until the client goes away or
    // the server stops.
    std::optional<std::uint64_t> stall_after;
  };

  HttpsTestServer();
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  void route(const std::string& path, Route route);
  // "https://127.0.0.1:{port}{path}"
  std::string url(const std::string& path) const;
  // The test CA's certificate (PEM).
  std::string ca_file() const { return (dir_.path() / "ca.pem").string(); }
  // How many requests reached `path`.
  int hits(const std::string& path) const;

 private:
  struct Impl;
  void serve(int fd);
  TempDir dir_{"kel-https"};
  std::unique_ptr<Impl> impl_;
  int listener_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::string, Route> routes_;
  std::map<std::string, int> hits_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace kel::testing
