/*
 * Spawns the service binary, speaks HTTP to it through libcurl and collects its exit status. A
 * Service joins the parts: it builds the arguments and environment, constructs a Process, and then
 * polls both the process and its port until one of them settles whether it is ready. The stored
 * exit status is shared by the polling methods and the destructor: once it is set, the child has
 * been reaped and its pid must not be used again. Output goes to numbered files, so it can be read
 * while the child runs as well as after it ends.
 */
#include "standin_process.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>  // environ too (C++ compilers define _GNU_SOURCE)

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace standin_test {
namespace {

// These are dropped from the inherited environment, so that values set in the shell running the
// tests cannot reach the service.
const char* const kServiceVariables[] = {"KELVANTO_API_TOKEN", "QVM_HOME", "QVM_DESKTOP_PARENT_STDIN"};

std::vector<std::string> environment_with(const Env& env) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    bool ours = false;
    for (const char* name : kServiceVariables) {
      // The equals sign is part of the comparison, so a longer name such as QVM_HOME_OLD is not
      // taken for QVM_HOME.
      ours = ours || entry.rfind(std::string(name) + "=", 0) == 0;
    }
    if (!ours) out.push_back(entry);
  }
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

// Makes the null-terminated array that posix_spawn expects. The pointers lead into `texts`, which
// must stay alive and unchanged while they are in use.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Follows the shell's convention: exit code 3 stays 3, and death by SIGKILL (9) becomes 137.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Numbers the output files across all processes of this test program, so that several can share
// one directory without overwriting each other's output.
int counter = 0;

}  // namespace

void write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

Process::Process(const std::vector<std::string>& args, const Env& env, const fs::path& output_dir) {
  int n = ++counter;
  out_path_ = output_dir / ("stdout-" + std::to_string(n));
  err_path_ = output_dir / ("stderr-" + std::to_string(n));
  int pipe_fds[2];
  // Close-on-exec keeps the pipe's original descriptors out of the child; the dup2 below leaves it
  // only standard input. If it inherited the write end, it would never see end of file on its own
  // input.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

  std::vector<std::string> argv_text{KEL_SERVICE_STANDIN_BIN};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<std::string> env_text = environment_with(env);
  // Both arrays point into the string vectors above, so those have to live until posix_spawn
  // returns.
  auto argv = pointers(argv_text);
  auto envp = pointers(env_text);
  int rc = posix_spawn(&pid_, KEL_SERVICE_STANDIN_BIN, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[0]);
  // posix_spawn returns its error instead of setting errno. The destructor does not run when a
  // constructor throws, so the write end is closed here.
  if (rc != 0) {
    close(pipe_fds[1]);
    throw std::runtime_error("posix_spawn failed");
  }
  stdin_fd_ = pipe_fds[1];
}

// Kills only a child that has not been reaped, as the system may already have given a reaped pid
// to another process. The blocking waitpid then keeps it from staying a zombie.
Process::~Process() {
  close_stdin();
  if (!status_) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

// May be called repeatedly: -1 marks the pipe as closed, so a descriptor number reused elsewhere
// is not closed by mistake.
void Process::close_stdin() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  stdin_fd_ = -1;
}

// Also does the reaping: with WNOHANG, waitpid returns 0 while the child runs and its pid once it
// has ended. The status can be collected only once, hence the early return.
bool Process::running() {
  if (status_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = decode_status(status);
  return !status_;
}

// Polls every 10 ms and checks the process before the clock, so even a bound of zero notices a
// child that has ended. Running out of time does not stop the child.
std::optional<int> Process::wait_exit(std::chrono::milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

// Closing standard input at once gives the program end of file if it reads. After 30 seconds
// without an exit the code is -1, and the destructor kills the process.
Finished run_standin(const std::vector<std::string>& args, const Env& env, const fs::path& output_dir) {
  Process process(args, env, output_dir);
  process.close_stdin();
  auto code = process.wait_exit(std::chrono::seconds(30));
  return {code.value_or(-1), process.out(), process.err()};
}

std::vector<std::string> serve_args(std::uint16_t port) {
  return {"--profile", "kelvanto", "--no-open", "--host", "127.0.0.1", "--port", std::to_string(port)};
}

Env service_env(const fs::path& home, const Env& extra) {
  Env env{{"QVM_HOME", home.string()}, {"KELVANTO_API_TOKEN", kToken}};
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// Expects `name` in lower case, as on_header stores it; an absent header gives an empty string.
std::string Response::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

namespace {

// libcurl may deliver a body in several pieces, so each is appended. Returning any other count
// would abort the transfer.
size_t on_body(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Gets one header line per call. `Content-Type: text/html` is stored as `content-type` with the
// value `text/html`; the status line and the closing blank line have no colon and are skipped.
size_t on_header(char* data, size_t size, size_t count, void* out) {
  std::string line(data, size * count);
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
  }
  return size * count;
}

}  // namespace

Response http(const Request& request) {
  Response response;
  CURL* curl = curl_easy_init();
  std::string url = "http://127.0.0.1:" + std::to_string(request.port) + request.path;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // An empty proxy overrides variables such as http_proxy, which could otherwise send loopback
  // requests elsewhere.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.timeout_ms);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  // Without this option libcurl resolves `/../` and `/./` itself, and the service would not see
  // them.
  if (request.path_as_is) curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  if (!request.body.empty()) {
    // libcurl does not copy the body, which the caller's request keeps alive through the transfer.
    // The explicit size lets it contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
  }
  curl_slist* headers = nullptr;
  for (const auto& h : request.headers) headers = curl_slist_append(headers, h.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.headers);
  // A failed transfer shows in curl_code, with status 0 if no response arrived. An HTTP error such
  // as 404 still counts as CURLE_OK.
  response.curl_code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return response;
}

Response get(std::uint16_t port, const std::string& path, std::vector<std::string> headers) {
  headers.push_back(std::string("X-Kelvanto-Token: ") + kToken);
  return http({.port = port, .path = path, .headers = headers});
}

Response send(std::uint16_t port, const std::string& method, const std::string& path, const std::string& body) {
  return http({.port = port, .path = path, .method = method,
               .headers = {std::string("X-Kelvanto-Token: ") + kToken, "Content-Type: application/json"}, .body = body});
}

// Checks the process first, so an early exit ends the wait at once instead of after ten seconds.
// Any HTTP answer counts, whatever its status, so the probe needs no token.
bool wait_ready(Process& process, std::uint16_t port) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!process.running()) return false;
    if (http({.port = port, .headers = {}, .timeout_ms = 1000}).curl_code == CURLE_OK) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A second call restarts the service on the same home and port: emplace destroys the earlier
// Process, and so kills it, before building the new one.
void Service::start(const Env& extra_env) {
  process.emplace(serve_args(port), service_env(home.path(), extra_env), output.path());
}

bool Service::start_ready(const Env& extra_env) {
  start(extra_env);
  return wait_ready(*process, port);
}

}  // namespace standin_test
