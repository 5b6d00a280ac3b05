#include "kelvanto/platform/process_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kel::platform {

namespace {

// A small /proc file whole; empty when it cannot be read.
std::string read_small(const std::string& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return out;
}

}  // namespace

unsigned long long process_start_time(pid_t pid) {
  if (pid <= 0) return 0;
  const std::string stat = read_small("/proc/" + std::to_string(pid) + "/stat");
  // The name in parentheses may hold anything; the fields after its last ')' are plain. The
  // start time is field 22, the 20th after the name.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  const char* at = stat.c_str() + close + 1;
  // Field 3, the state: one that ended and waits to be reaped counts as gone. The state is its
  // first thread's: that one shows as ended as soon as it ends, while other threads of the
  // process still run (or are still ending, and still hold children the process is to hand up),
  // so it counts as gone only when its threads (field 20) are down to that one.
  if (at[0] != ' ' || at[1] == '\0') return 0;
  const bool ended = at[1] == 'Z' || at[1] == 'X';
  for (int field = 3; field < 22; ++field) {
    at = std::strchr(at + 1, ' ');
    if (!at) return 0;
    if (field == 19 && ended && std::strtol(at + 1, nullptr, 10) <= 1) return 0;
  }
  return std::strtoull(at + 1, nullptr, 10);
}

bool ProcessTree::known(pid_t pid) const {
  for (const auto& s : seen_)
    if (s.pid == pid) return true;
  return false;
}

void ProcessTree::add_below(pid_t parent, std::vector<pid_t>& queue) {
  const std::string tasks = "/proc/" + std::to_string(parent) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (!dir) return;
  while (const dirent* task = ::readdir(dir)) {
    if (task->d_name[0] == '.') continue;
    const std::string children = read_small(tasks + "/" + task->d_name + "/children");
    const char* at = children.c_str();
    for (;;) {
      char* end = nullptr;
      const long child = std::strtol(at, &end, 10);
      if (end == at) break;
      at = end;
      const auto pid = static_cast<pid_t>(child);
      if (pid <= 0 || known(pid)) continue;
      const unsigned long long start = process_start_time(pid);
      if (start == 0) continue;
      seen_.push_back({pid, start});
      queue.push_back(pid);
    }
  }
  ::closedir(dir);
}

void ProcessTree::watch(pid_t root) {
  std::vector<pid_t> queue;
  // Those that ended (or whose id another process took) are no longer ours.
  std::erase_if(seen_, [](const Seen& s) { return process_start_time(s.pid) != s.start; });
  if (root > 0) queue.push_back(root);
  for (const auto& s : seen_) queue.push_back(s.pid);
  while (!queue.empty()) {
    const pid_t next = queue.back();
    queue.pop_back();
    add_below(next, queue);
  }
}

int ProcessTree::signal(int sig, pid_t signalled) {
  int sent = 0;
  for (const auto& s : seen_) {
    if (signalled > 0 && ::getpgid(s.pid) == signalled) continue;
    if (process_start_time(s.pid) == s.start && ::kill(s.pid, sig) == 0) ++sent;
  }
  return sent;
}

std::vector<pid_t> ProcessTree::pids() const {
  std::vector<pid_t> out;
  for (const auto& s : seen_) out.push_back(s.pid);
  return out;
}

void ProcessTree::kill_all(pid_t root, int sig) {
  // Done when two looks in a row find nothing living that the signal reaches (a process of
  // another user's is not ours to end, and waiting for it gains nothing). A process that ends
  // hands its children to the subreaper above it (`root`, for our reapers) before it shows as
  // ended, but it may end between a look reading its parent's list and reading its own state, its
  // children moved after that list was read: the next look finds them. Bounded, for a process
  // that does not end. The root is looked below only while it is the same process: once it has
  // been reaped its id may be another's.
  const unsigned long long root_start = process_start_time(root);
  bool none_before = false;
  for (int round = 0; round < 100; ++round) {
    watch(root_start != 0 && process_start_time(root) == root_start ? root : 0);
    if (signal(sig) == 0) {
      if (none_before) return;
      none_before = true;
      continue;
    }
    none_before = false;
    ::usleep(round < 10 ? 2000 : 20000);
  }
}

}  // namespace kel::platform
