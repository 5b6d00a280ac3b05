#pragma once
// Test harness: the real qvm binary in a temporary home on a free loopback port, and a small
// libcurl client. Every process a test starts is killed and reaped when its handle goes.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelvanto/testing/loopback.hpp"
#include "kelvanto/testing/temp_dir.hpp"

namespace standin_test {

namespace fs = std::filesystem;

inline constexpr char kToken[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

using kel::testing::TempDir;

void write_text(const fs::path& file, const std::string& text);
std::string read_text(const fs::path& file);

using Env = std::vector<std::pair<std::string, std::string>>;

class Process {
 public:
  // Starts qvm with `args`; standard input is a pipe held by the test, standard output and
  // standard error go to files. The variables the service reads come only from `env`.
  Process(const std::vector<std::string>& args, const Env& env, const fs::path& output_dir);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  void close_stdin();
  bool running();
  pid_t pid() const { return pid_; }
  // The exit code (128 + signal when killed), or nothing when it is still running after `bound`.
  std::optional<int> wait_exit(std::chrono::milliseconds bound = std::chrono::seconds(10));
  std::string out() const { return read_text(out_path_); }
  std::string err() const { return read_text(err_path_); }

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::optional<int> status_;
  fs::path out_path_;
  fs::path err_path_;
};

struct Finished {
  int exit_code;
  std::string out;
  std::string err;
};
// Runs qvm to its end (the plugin manager).
Finished run_standin(const std::vector<std::string>& args, const Env& env, const fs::path& output_dir);

std::vector<std::string> serve_args(std::uint16_t port);
// QVM_HOME and the token, plus `extra`.
Env service_env(const fs::path& home, const Env& extra = {});

struct Response {
  int curl_code = 0;  // CURLcode
  long status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // lower-case names, last value wins
  std::string header(const std::string& name) const;
};

struct Request {
  std::uint16_t port = 0;
  std::string path = "/v1/health";
  std::string method = "GET";
  std::vector<std::string> headers;  // "Name: value"
  bool path_as_is = false;
  long timeout_ms = 5000;
  std::string body = {};  // sent when not empty
};

Response http(const Request& request);
// GET with the right token.
Response get(std::uint16_t port, const std::string& path, std::vector<std::string> headers = {});
// A JSON request with the right token.
Response send(std::uint16_t port, const std::string& method, const std::string& path, const std::string& body = "{}");

// Waits until the service answers HTTP; false when it exited or never answered.
bool wait_ready(Process& process, std::uint16_t port);

// The service in its own temporary home; write into `home` before start() to set it up.
struct Service {
  TempDir home;
  TempDir output;
  std::uint16_t port = kel::testing::free_loopback_port();
  std::optional<Process> process;
  void start(const Env& extra_env = {});
  // start() and wait until it answers HTTP.
  bool start_ready(const Env& extra_env = {});
};

}  // namespace standin_test
