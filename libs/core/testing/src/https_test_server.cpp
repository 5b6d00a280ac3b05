#include "kelvanto/testing/https_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace kel::testing {

struct HttpsTestServer::Impl {
  SSL_CTX* ctx = nullptr;
  ~Impl() {
    if (ctx) SSL_CTX_free(ctx);
  }
};

namespace {

void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("test CA: failed: " + command);
}

// The CA and a server certificate for 127.0.0.1 and localhost, made fresh for this server.
void make_certificates(const std::filesystem::path& dir) {
  const std::string d = dir.string();
  std::ofstream(dir / "ext.cnf") << "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n";
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=kelvanto-test-ca"
      " -keyout " + d + "/ca.key -out " + d + "/ca.pem");
  run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=127.0.0.1"
      " -keyout " + d + "/server.key -out " + d + "/server.csr");
  run("openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d + "/ca.key -CAcreateserial -days 2"
      " -extfile " + d + "/ext.cnf -out " + d + "/server.pem");
}

bool write_all(SSL* ssl, std::string_view bytes) {
  while (!bytes.empty()) {
    const int n = SSL_write(ssl, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 16)));
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string header_value(const std::string& head, const std::string& name) {
  std::string lower = head;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  auto at = lower.find("\r\n" + name + ":");
  if (at == std::string::npos) return {};
  auto start = at + name.size() + 3;
  auto end = head.find("\r\n", start);
  std::string value = head.substr(start, end - start);
  value.erase(0, value.find_first_not_of(' '));
  return value;
}

}  // namespace

HttpsTestServer::HttpsTestServer() : impl_(std::make_unique<Impl>()) {
  // A client that leaves mid-body must not end the test process with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  make_certificates(dir_.path());
  impl_->ctx = SSL_CTX_new(TLS_server_method());
  if (!impl_->ctx || SSL_CTX_use_certificate_file(impl_->ctx, (dir_.path() / "server.pem").c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(impl_->ctx, (dir_.path() / "server.key").c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("test server: cannot load its certificate");
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0)
    throw std::runtime_error("test server: cannot listen");
  socklen_t len = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0 || stopping_) {
        if (fd >= 0) ::close(fd);
        return;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  });
}

HttpsTestServer::~HttpsTestServer() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  ::close(listener_);
  for (auto& t : connections_) t.join();
}

void HttpsTestServer::route(const std::string& path, Route route) {
  std::lock_guard<std::mutex> lock(mutex_);
  routes_[path] = std::move(route);
}

std::string HttpsTestServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

int HttpsTestServer::hits(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

void HttpsTestServer::serve(int fd) {
  SSL* ssl = SSL_new(impl_->ctx);
  SSL_set_fd(ssl, fd);
  auto done = [&] {
    SSL_shutdown(ssl);
    SSL_free(ssl);
    ::close(fd);
  };
  if (SSL_accept(ssl) != 1) return done();
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0) return done();
    head.append(buffer, static_cast<std::size_t>(n));
  }
  const auto sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
  const std::string path = head.substr(sp1 + 1, sp2 - sp1 - 1);
  std::optional<Route> found;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++hits_[path];
    if (auto it = routes_.find(path); it != routes_.end()) found = it->second;
  }
  if (!found) {
    write_all(ssl, "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found");
    return done();
  }
  const Route& r = *found;
  if (r.redirect_to) {
    const std::string location = r.redirect_to->rfind("/", 0) == 0 ? url(*r.redirect_to) : *r.redirect_to;
    write_all(ssl, "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return done();
  }
  const std::uint64_t full = r.size ? *r.size : r.body.size();
  std::uint64_t from = 0, to = full;  // [from, to)
  int status = r.status;
  std::string extra;
  if (const std::string range = header_value(head, "range"); r.ranges && status == 200 && range.rfind("bytes=", 0) == 0) {
    const auto dash = range.find('-');
    from = std::stoull(range.substr(6, dash - 6));
    const std::string last = range.substr(dash + 1);
    to = last.empty() ? full : std::min<std::uint64_t>(full, std::stoull(last) + 1);
    status = 206;
    extra = "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(to - 1) + "/" + std::to_string(full) + "\r\n";
  }
  const std::uint64_t length = to - from;
  const std::uint64_t announced = r.declared_size ? *r.declared_size : length;
  if (!write_all(ssl, "HTTP/1.1 " + std::to_string(status) + " Test\r\nContent-Length: " + std::to_string(announced) +
                          "\r\nContent-Type: application/octet-stream\r\n" + extra + "Connection: close\r\n\r\n"))
    return done();
  const std::uint64_t send_until = r.stall_after ? std::min(length, *r.stall_after) : length;
  const std::string pattern = r.body.empty() ? std::string(1, '\0') : r.body;
  std::string chunk;
  for (std::uint64_t at = from; at < from + send_until;) {
    chunk.clear();
    while (chunk.size() < (1u << 16) && at + chunk.size() < from + send_until)
      chunk += pattern[(at + chunk.size()) % pattern.size()];
    if (!write_all(ssl, chunk)) return done();
    at += chunk.size();
  }
  if (r.stall_after) {
    // Hold the connection open until the client leaves or the server stops.
    while (!stopping_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) {
        if (SSL_read(ssl, buffer, sizeof buffer) <= 0) break;
      }
    }
  }
  done();
}

}  // namespace kel::testing
