#include "kelvanto/framework/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <thread>
#include <utility>

#include "kelvanto/core/fs.hpp"
#include "kelvanto/core/json.hpp"

namespace kel::fw {

struct SingleInstance::Impl {
  int owner_fd = -1;  // the owned folder's lock, held for the instance's life
  int listen_fd = -1;
  int wake[2] = {-1, -1};
  std::string path;
  std::thread thread;
};

std::string SingleInstance::socket_path(const std::string& identifier) {
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  if (runtime_dir && *runtime_dir) return std::string(runtime_dir) + "/" + identifier + ".instance";
  return "/tmp/" + identifier + "-" + std::to_string(::getuid()) + ".instance";
}

namespace {

bool fill_address(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Sends our start to the running instance; true when it took it.
bool hand_over(const std::string& path, const std::vector<std::string>& args) {
  sockaddr_un addr{};
  if (!fill_address(path, addr)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return false;
  }
  // Our arguments and folder go only to our own user's instance, whoever made the socket file.
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
    ::close(fd);
    return false;
  }
  std::error_code ec;
  json::Json message = {{"args", args}, {"cwd", std::filesystem::current_path(ec).string()}};
  std::string text = json::compact(message) + "\n";
  bool sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  char ack = 0;
  pollfd p{fd, POLLIN, 0};
  bool acked = sent && ::poll(&p, 1, 5000) == 1 && ::recv(fd, &ack, 1, 0) == 1 && ack == '1';
  ::close(fd);
  return acked;
}

// The owner of a folder holds an exclusive lock on this file in it for its life and names its
// process and socket there, so that a start that computed another socket path (another
// XDG_RUNTIME_DIR, or none) still finds the instance that owns the folder.
constexpr const char* kOwnerLockName = "instance.lock";

struct OwnerLock {
  int fd = -1;
  ~OwnerLock() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

struct OwnerRecord {
  std::string pid;
  std::string socket;
};

OwnerRecord read_owner(int fd) {
  std::string text;
  char buf[4096];
  for (off_t at = 0;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n <= 0 || text.size() > 65536) break;
    text.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  OwnerRecord record;
  const auto nl = text.find('\n');
  if (nl == std::string::npos) return record;
  const auto end = text.find('\n', nl + 1);
  if (end == std::string::npos) return record;  // still being written
  record.pid = text.substr(0, nl);
  record.socket = text.substr(nl + 1, end - nl - 1);
  return record;
}

void write_owner(int fd, const std::string& socket) {
  const std::string text = std::to_string(::getpid()) + "\n" + socket + "\n";
  if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, text.data(), text.size(), 0);
}

void serve_one(int client, const SingleInstance::Handler& on_second) {
  // Only the same user may hand over to us.
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) return;
  std::string data;
  char buf[4096];
  while (data.find('\n') == std::string::npos && data.size() < (1u << 20)) {
    pollfd p{client, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) return;
    ssize_t n = ::recv(client, buf, sizeof buf, 0);
    if (n <= 0) return;
    data.append(buf, static_cast<std::size_t>(n));
  }
  auto node = json::parse(data.substr(0, data.find('\n')));
  if (!node) return;
  std::vector<std::string> args;
  std::string cwd;
  if (const auto* a = node->find("args"); a && a->kind == json::Kind::Array)
    for (const auto& item : a->items)
      if (item.kind == json::Kind::String) args.push_back(item.text);
  if (const auto* c = node->find("cwd"); c && c->kind == json::Kind::String) cwd = c->text;
  ::send(client, "1", 1, MSG_NOSIGNAL);
  if (on_second) on_second(std::move(args), std::move(cwd));
}

}  // namespace

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const std::string& identifier,
                                                                const std::vector<std::string>& args,
                                                                Handler on_second, bool* handed_over,
                                                                const std::filesystem::path& owned_folder) {
  *handed_over = false;
  std::string path = socket_path(identifier);
  OwnerLock owner;
  if (!owned_folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(owned_folder, ec);
    const std::filesystem::path lock_path = owned_folder / kOwnerLockName;
    owner.fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    int locked = owner.fd >= 0 ? 0 : -1;
    if (owner.fd >= 0) {
      do locked = ::flock(owner.fd, LOCK_EX | LOCK_NB);
      while (locked != 0 && errno == EINTR);
    }
    const int lock_error = locked != 0 ? errno : 0;
    if (locked != 0 && lock_error != EWOULDBLOCK) {
      // A folder that cannot hold the lock (a file system without locks, a lock file that is not
      // a file) must not keep the program from starting: the socket alone decides, as it did.
      std::cerr << "[kelvanto] the state folder " << owned_folder.string() << " cannot be locked (" << lock_path.string()
                << ": " << os_error_text(lock_error) << "); a second start there is found only by its socket" << std::endl;
      ::close(std::exchange(owner.fd, -1));
    } else if (locked != 0) {
      // Another instance owns the folder: hand over to it wherever its socket is. It may still
      // be starting, so it gets a few seconds to listen; or it may be ending (its socket closes
      // first, the folder is free when it has gone), and then this start owns the folder.
      OwnerRecord record;
      bool released = false;
      for (int attempt = 0; attempt < 60 && !released; ++attempt) {
        record = read_owner(owner.fd);
        if (!record.socket.empty() && hand_over(record.socket, args)) {
          *handed_over = true;
          return std::unique_ptr<SingleInstance>();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        int again = 0;
        do again = ::flock(owner.fd, LOCK_EX | LOCK_NB);
        while (again != 0 && errno == EINTR);
        released = again == 0;
      }
      if (!released)
        return fail("another instance" + (record.pid.empty() ? std::string() : " (process " + record.pid + ")") +
                  " uses the state folder " + owned_folder.string() +
                  " and cannot be reached from this start; quit it first, or start this one with a state folder "
                  "of its own (KELVANTO_STATE_DIR)");
    }
  }
  // Starts at the same moment take turns; otherwise a later one removes the earlier one's new
  // socket as stale and both run. Without the lock file (not ours) the race is only narrower.
  struct TurnLock {
    int fd;
    ~TurnLock() {
      if (fd >= 0) ::close(fd);
    }
  } turn{::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)};
  if (turn.fd >= 0)
    while (::flock(turn.fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (hand_over(path, args)) {
      *handed_over = true;
      return std::unique_ptr<SingleInstance>();
    }
    sockaddr_un addr{};
    if (!fill_address(path, addr)) return fail("the instance socket path is too long: " + path);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(os_error_text(errno));
    // Nobody answered: a socket file left by a crashed instance is stale.
    ::unlink(path.c_str());
    mode_t old_mask = ::umask(0077);
    int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old_mask);
    if (rc != 0 || ::listen(fd, 8) != 0) {
      int err = errno;
      ::close(fd);
      if (err == EADDRINUSE) continue;  // another start won the race; hand over to it
      return fail(os_error_text(err));
    }
    auto self = std::unique_ptr<SingleInstance>(new SingleInstance());
    self->impl_ = std::make_unique<Impl>();
    if (owner.fd >= 0) write_owner(owner.fd, path);
    self->impl_->owner_fd = owner.release();
    self->impl_->listen_fd = fd;
    self->impl_->path = path;
    if (::pipe2(self->impl_->wake, O_CLOEXEC) != 0) return fail(os_error_text(errno));
    Impl* impl = self->impl_.get();
    self->impl_->thread = std::thread([impl, on_second = std::move(on_second)] {
      for (;;) {
        pollfd fds[2] = {{impl->listen_fd, POLLIN, 0}, {impl->wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
          if (errno == EINTR) continue;
          return;
        }
        if (fds[1].revents) return;
        if (fds[0].revents & POLLIN) {
          int client = ::accept4(impl->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
          if (client < 0) continue;
          serve_one(client, on_second);
          ::close(client);
        }
      }
    });
    return self;
  }
  return fail("could not reach or become the running instance");
}

SingleInstance::~SingleInstance() {
  if (!impl_) return;
  if (impl_->wake[1] >= 0) {
    char c = 0;
    (void)!::write(impl_->wake[1], &c, 1);
  }
  if (impl_->thread.joinable()) impl_->thread.join();
  if (impl_->listen_fd >= 0) ::close(impl_->listen_fd);
  for (int fd : impl_->wake)
    if (fd >= 0) ::close(fd);
  ::unlink(impl_->path.c_str());
  // Last: the folder is ours until the socket is gone.
  if (impl_->owner_fd >= 0) ::close(impl_->owner_fd);
}

std::optional<int> acquire_or_hand_over(const Builder& builder, SingleInstance::Handler on_second,
                                        std::unique_ptr<SingleInstance>& instance) {
  if (!builder.plugins.on_second_instance) return std::nullopt;
  bool handed_over = false;
  auto acquired = SingleInstance::acquire(builder.config.identifier, builder.args, std::move(on_second), &handed_over,
                                         builder.config.owned_folder);
  if (!acquired) {
    std::cerr << "error while building the Kelvanto desktop app: " << acquired.error() << std::endl;
    return 101;
  }
  if (handed_over) return 0;
  instance = std::move(*acquired);
  return std::nullopt;
}

}  // namespace kel::fw
