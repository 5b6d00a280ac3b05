/*
 * Starts a Python HTTPS server as a child process and talks to it through the project's own HTTP
 * client. The constructor spawns the script and blocks until it prints its port; later requests go
 * to that port and trust the CA file named to the child. Faults are set and the log is taken over
 * reserved paths, and the counting helpers work on log lines already taken.
 */
#include "kelvanto/testing/https_test_server.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>  // environ too (C++ compilers define _GNU_SOURCE)

#include <stdexcept>

#include "kelvanto/core/http.hpp"
#include "kelvanto/core/json.hpp"

namespace kel::testing {

namespace fs = std::filesystem;

HttpsTestServer::HttpsTestServer(const fs::path& root, const fs::path& ca_file) : ca_file_(ca_file.string()) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The pipe becomes the child's standard output, where it announces its port.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> args = {"python3", KEL_HTTPS_TEST_SERVER_SCRIPT, "--root", root.string(), "--ca-out", ca_file.string()};
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With this end left open here, a child that died before printing a line would never give the
  // read below an end of file.
  close(out[1]);
  if (rc != 0) throw std::runtime_error("could not start the HTTPS test server");
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  close(out[0]);
  if (line.rfind("PORT ", 0) != 0) throw std::runtime_error("the HTTPS test server did not start: " + line);
  // "PORT 8443" gives 8443: the prefix is five characters long.
  port_ = std::stoi(line.substr(5));
}

HttpsTestServer::~HttpsTestServer() {
  // Signalling process 0 would reach the test's own group. The wait reaps the child.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

std::string HttpsTestServer::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// An empty name sends no query at all. Anything but a 204 throws.
void HttpsTestServer::set_fault(std::string_view name, std::string_view on) {
  kel::http::Request r;
  r.url = url("/_fault") + (name.empty() ? "" : "?name=" + std::string(name) + "&on=" + std::string(on));
  r.ca_file = ca_file_;
  auto answer = kel::http::send(r);
  if (!answer || answer->status != 204) throw std::runtime_error("the HTTPS test server refused the fault");
}

// A failed request gives an empty list, not an exception.
std::vector<std::string> HttpsTestServer::take_log() {
  kel::http::Request r;
  r.url = url("/_log");
  r.ca_file = ca_file_;
  auto answer = kel::http::send(r);
  std::vector<std::string> lines;
  if (!answer) return lines;
  std::string_view rest = answer->body;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    // "a\nb" gives "a", then "b", where the end is npos and substr takes the rest.
    lines.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return lines;
}

std::uint64_t HttpsTestServer::range_bytes(const std::vector<std::string>& log) {
  std::uint64_t total = 0;
  for (const auto& line : log) {
    // Lines that are not JSON are skipped, not counted as errors.
    auto entry = kel::json::parse(line);
    if (!entry) continue;
    const auto* target = entry->find("target");
    const auto* bytes = entry->find("bytes");
    if (target && bytes && target->text == "range") total += bytes->uint_value;
  }
  return total;
}

int HttpsTestServer::hits(const std::vector<std::string>& log, std::string_view path) {
  int n = 0;
  for (const auto& line : log) {
    auto entry = kel::json::parse(line);
    if (!entry) continue;
    const auto* requested = entry->find("path");
    if (requested && requested->text == path) ++n;
  }
  return n;
}

}  // namespace kel::testing
