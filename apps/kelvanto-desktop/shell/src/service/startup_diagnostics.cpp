/*
 * Builds the start-up failure record and leaves its trace in the service log. The record comes
 * from local_service_status, and its code decides what follows: an exited service gets the holders
 * of its port added to the detail, and an unreachable one is probed over loopback. The probes run
 * in order, the connection listing, then a TCP connect, then an HTTP request only if the connect
 * succeeded. Their results go to the log and are not part of the returned record.
 */
#include "service/startup_diagnostics.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include "kelvanto/core/fs.hpp"
#include "kelvanto/core/http.hpp"
#include "kelvanto/core/utf8.hpp"
#include "kelvanto/core/start_log.hpp"
#include "service/startup_connections.hpp"

namespace kel::service {

using Json = kel::json::Json;
using Clock = std::chrono::steady_clock;

namespace {

// Measured on the steady clock, so a change of the wall clock during a probe cannot distort the
// result.
std::uint64_t since_ms(Clock::time_point start) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Connects with a bounded wait: 0 on success, the error number, or -1 for the time-out.
int connect_within(std::uint16_t port, std::chrono::milliseconds limit) {
  // Non-blocking, so that the wait is bounded by poll below and not by the kernel's own connect
  // time-out; close-on-exec keeps the descriptor out of programs started meanwhile.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return errno;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int result = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) {
      // Saved at once, as the close below may overwrite errno.
      result = errno;
    } else {
      pollfd p{fd, POLLOUT, 0};
      const auto deadline = Clock::now() + limit;
      int ready = 0;
      for (;;) {
        // Worked out anew on each turn, so signals cannot stretch the wait: with a limit of 1500
        // ms and an interruption after 400, about 1100 remain. A negative value would make poll
        // wait without limit, hence the floor of 0.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        ready = ::poll(&p, 1, static_cast<int>(left > 0 ? left : 0));
        if (ready < 0 && errno == EINTR) continue;
        break;
      }
      if (ready == 0) {
        result = -1;
      } else if (ready < 0) {
        result = errno;
      } else {
        // Poll reports the socket ready when the connect has ended, whether it succeeded or not;
        // SO_ERROR holds the outcome, 0 for success.
        int so_error = 0;
        socklen_t len = sizeof so_error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len);
        result = so_error;
      }
    }
  }
  ::close(fd);
  return result;
}

// The name a process gives itself, when the system tells it.
std::string process_name(std::uint32_t pid) {
  // The process may end between the listing and this read; the name is then empty and the caller
  // shows the number alone.
  auto comm = kel::read_file("/proc/" + std::to_string(pid) + "/comm");
  if (!comm) return {};
  while (!comm->empty() && (comm->back() == '\n' || comm->back() == '\r')) comm->pop_back();
  // A process can set its name to arbitrary bytes, while this text ends up in the JSON record, so
  // a name that is not UTF-8 is dropped.
  return is_valid_utf8(*comm) ? *comm : std::string();
}

void append_line(const std::filesystem::path& log_path, std::string_view phase, const Json& fields) {
  auto log = startlog::AppendLog::open_existing(log_path);
  if (!log) return;  // no log, no line; the log is never created here
  // The log has its own value type, so the fields pass to it as compact JSON text that is parsed
  // again.
  log->append(phase, startlog::Fields::parse(kel::json::compact(fields)));
}

}  // namespace

std::string_view error_kind_name(int e) {
  switch (e) {
    case ENOENT: return "NotFound";
    case EPERM:
    case EACCES: return "PermissionDenied";
    case ECONNREFUSED: return "ConnectionRefused";
    case ECONNRESET: return "ConnectionReset";
    case EHOSTUNREACH: return "HostUnreachable";
    case ENETUNREACH: return "NetworkUnreachable";
    case ECONNABORTED: return "ConnectionAborted";
    case ENOTCONN: return "NotConnected";
    case EADDRINUSE: return "AddrInUse";
    case EADDRNOTAVAIL: return "AddrNotAvailable";
    case ENETDOWN: return "NetworkDown";
    case EPIPE: return "BrokenPipe";
    case EEXIST: return "AlreadyExists";
    // EWOULDBLOCK is the same number on Linux; a case of its own would not compile.
    case EAGAIN: return "WouldBlock";
    case ENOTDIR: return "NotADirectory";
    case EISDIR: return "IsADirectory";
    case ENOTEMPTY: return "DirectoryNotEmpty";
    case EROFS: return "ReadOnlyFilesystem";
    case ELOOP: return "FilesystemLoop";
    case EINVAL: return "InvalidInput";
    case ETIMEDOUT: return "TimedOut";
    case ENOSPC: return "StorageFull";
    case ESPIPE: return "NotSeekable";
    case EDQUOT: return "QuotaExceeded";
    case EFBIG: return "FileTooLarge";
    case EBUSY: return "ResourceBusy";
    case EDEADLK: return "Deadlock";
    case EXDEV: return "CrossesDevices";
    case EMLINK: return "TooManyLinks";
    case ENAMETOOLONG: return "InvalidFilename";
    case ENOSYS: return "Unsupported";
    case ENOMEM: return "OutOfMemory";
    case EMFILE: return "TooManyOpenFiles";
    case EIO: return "InputOutputError";
    case EINTR: return "Interrupted";
    default: return "Uncategorized";
  }
}

Json probe_loopback_tcp(std::uint16_t port) {
  const auto start = Clock::now();
  int result = connect_within(port, kTcpProbeTimeout);
  Json j = Json::object();
  j["elapsed_ms"] = since_ms(start);
  if (result == 0) {
    j["outcome"] = "connected";
    return j;
  }
  // Both time-outs are named "TimedOut": our own limit (-1) has a null os_error, while the
  // kernel's ETIMEDOUT keeps its number. A refused connect gives "ConnectionRefused" with os_error
  // 111.
  j["error_kind"] = result < 0 ? "TimedOut" : std::string(error_kind_name(result));
  j["os_error"] = result < 0 ? Json(nullptr) : Json(static_cast<std::int32_t>(result));
  j["outcome"] = "failed";
  return j;
}

HttpProbe probe_loopback_http(std::uint16_t port, const std::string& token) {
  const auto start = Clock::now();
  http::Request request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/v1/health";
  request.headers = {{"X-Kelvanto-Token", token}};
  request.total_timeout = kHttpProbeTimeout;
  // The probe asks only whether the service answers and with which status, so the body is not
  // needed.
  request.headers_only = true;
  auto response = http::send(request);
  HttpProbe probe;
  probe.result = Json::object();
  if (response) {
    probe.result["outcome"] = "headers_received";
    probe.result["status"] = response->status;
  } else {
    switch (response.error().kind) {
      case http::ErrorKind::ClientFailed: probe.result["outcome"] = "client_failed"; break;
      case http::ErrorKind::Timeout: probe.result["outcome"] = "timeout"; break;
      case http::ErrorKind::Connect: probe.result["outcome"] = "connect_failed"; break;
      default: probe.result["outcome"] = "request_failed"; break;
    }
  }
  // Kept beside the result, not in it: the caller logs it as "http_elapsed_ms", whereas the TCP
  // probe carries "elapsed_ms" inside its own object.
  probe.elapsed_ms = since_ms(start);
  return probe;
}

Json run_loopback_probe(std::uint16_t port, const std::string& token, Runtime& runtime,
                        platform::ConnectionLister& lister) {
  // Taken before the probes open connections of their own to the port, which would otherwise show
  // up among the rows.
  Json connections = collect_loopback_connections(port, lister);
  Json tcp;
  try {
    // The connect runs on a blocking worker, but get() makes the calling thread wait for it; the
    // HTTP probe below runs on the calling thread itself.
    tcp = runtime.spawn_blocking([port] { return probe_loopback_tcp(port); }).get();
  } catch (...) {
    // The job was dropped (the runtime is shutting down) or failed: no result.
    tcp = Json::object({{"outcome", "probe_task_failed"}});
  }
  Json record = Json::object();
  record["connections"] = std::move(connections);
  if (tcp["outcome"] == "connected") {
    HttpProbe http = probe_loopback_http(port, token);
    record["http"] = std::move(http.result);
    record["http_elapsed_ms"] = http.elapsed_ms;
  } else {
    record["http"] = Json::object({{"outcome", "not_attempted"}});
  }
  // Moved last, because the outcome is still read above.
  record["tcp"] = std::move(tcp);
  return record;
}

std::optional<std::string> port_holders_text(std::uint16_t port, platform::ConnectionLister& lister) {
  const Json listing = collect_loopback_connections(port, lister);
  // A failed listing gives no text at all, so the caller cannot mistake it for a free port.
  if (listing.value("outcome", "") != "collected") return std::nullopt;
  std::vector<std::uint32_t> pids;
  for (const auto& row : listing["rows"]) {
    const auto pid = row.value("pid", std::uint32_t(0));
    // A process may have several listening rows, such as one for IPv4 and one for IPv6, and is
    // named once, in the order of first appearance. A pid of 0, also the default for a row without
    // one, names no process.
    if (row.value("role", "") == "listener" && pid != 0 && std::ranges::find(pids, pid) == pids.end()) pids.push_back(pid);
  }
  if (pids.empty()) return std::nullopt;
  std::string text = "port " + std::to_string(port) + " is in use by ";
  for (std::size_t i = 0; i < pids.size(); ++i) {
    if (i > 0) text += ", ";
    text += "process " + std::to_string(pids[i]);
    if (auto name = process_name(pids[i]); !name.empty()) text += " (" + name + ")";
  }
  return text;
}

Result<StartupFailure> get_startup_diagnostics(ServerProcess& service, Runtime& runtime,
                                               platform::ConnectionLister& lister) {
  auto record = local_service_status(service);
  if (!record) return record;
  // A service that ended before it listened most often found its port taken: name who holds it
  // (ours has ended, so any listener there is another process).
  if (record->code == "sidecar_exited") {
    // The detail then reads like "exit status: exit code: 1; port 3080 is in use by process 1234
    // (python3)". With damaged settings the code is already "local_config_invalid", and this step
    // is passed over.
    if (auto holders = port_holders_text(service.port, lister)) {
      record->detail = record->detail ? *record->detail + "; " + *holders : *holders;
    }
  }
  // Only the code and the port are logged, not the detail. Without an existing log nothing is
  // written, and the record is returned all the same.
  append_line(service.log_path, "startup_failure", Json::object({{"code", record->code}, {"port", service.port}}));
  if (record->code == "sidecar_unreachable") {
    Json result = run_loopback_probe(service.port, service.api_token, runtime, lister);
    append_line(service.log_path, "loopback_probe", Json::object({{"port", service.port}, {"result", std::move(result)}}));
  }
  return record;
}

}  // namespace kel::service
