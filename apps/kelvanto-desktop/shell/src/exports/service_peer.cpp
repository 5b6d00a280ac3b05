#include "exports/service_peer.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace kel::exports {

namespace fs = std::filesystem;

namespace {

// Socket inodes listening on 127.0.0.1:port (state 0A) in /proc/net/tcp.
std::set<std::string> loopback_listeners(std::uint16_t port) {
  std::set<std::string> inodes;
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  char wanted[32];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", unsigned(port));
  std::getline(tcp, line);  // the heading
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (local == wanted && state == "0A") inodes.insert("socket:[" + inode + "]");
  }
  return inodes;
}

}  // namespace

int process_group_in(std::istream& stat) {
  // Read by the stream, not by walking its buffer: a process that ended since its entry was
  // opened fails the read (ESRCH), and only the stream's own reads turn that into a failed state
  // instead of an exception. Up to a NUL, which the file never holds: a name may hold a newline.
  std::string text;
  std::getline(stat, text, '\0');
  auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 1));
  std::string state;
  int ppid = 0, pgrp = -1;
  rest >> state >> ppid >> pgrp;
  return pgrp;
}

namespace {

int process_group_of(const fs::path& proc_entry) {
  std::ifstream stat(proc_entry / "stat");
  return process_group_in(stat);
}

bool holds_any(const fs::path& proc_entry, const std::set<std::string>& inodes) {
  std::error_code ec;
  for (fs::directory_iterator it(proc_entry / "fd", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code link_ec;
    auto target = fs::read_symlink(it->path(), link_ec);
    if (!link_ec && inodes.count(target.string())) return true;
  }
  return false;
}

}  // namespace

bool group_listens_on(int pgid, std::uint16_t port) {
  if (pgid <= 0) return false;
  auto inodes = loopback_listeners(port);
  if (inodes.empty()) return false;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (process_group_of(it->path()) == pgid && holds_any(it->path(), inodes)) return true;
  }
  return false;
}

bool service_listens(service::ServerProcess& server) {
  int pgid = -1;
  {
    auto child = server.child.lock();
    if (!child || !**child) return false;
    // The service was started as the leader of a group of its own.
    pgid = (**child)->id();
  }
  return group_listens_on(pgid, server.port);
}

}  // namespace kel::exports
