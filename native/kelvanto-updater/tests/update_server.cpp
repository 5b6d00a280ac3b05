#include "update_server.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "kelvanto/core/fs.hpp"
#include "kelvanto/core/http.hpp"
#include "kelvanto/updater/block_map.hpp"
#include "kelvanto/updater/digest.hpp"

extern char** environ;

namespace kel::updater::testing {

namespace fs = std::filesystem;

UpdateServer::UpdateServer(const fs::path& root, const fs::path& ca_file) : ca_file_(ca_file.string()) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> args = {"python3", KEL_UPDATE_SERVER_SCRIPT, "--root", root.string(), "--ca-out", ca_file.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) throw std::runtime_error("could not start the update server");
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  close(out[0]);
  if (line.rfind("PORT ", 0) != 0) throw std::runtime_error("the update server did not start: " + line);
  port_ = std::stoi(line.substr(5));
}

UpdateServer::~UpdateServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

std::string UpdateServer::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void UpdateServer::set_fault(std::string_view name, std::string_view on) {
  kel::http::Request r;
  r.url = url("/_fault") + (name.empty() ? "" : "?name=" + std::string(name) + "&on=" + std::string(on));
  r.ca_file = ca_file_;
  auto answer = kel::http::send(r);
  if (!answer || answer->status != 204) throw std::runtime_error("the update server refused the fault");
}

std::vector<std::string> UpdateServer::take_log() {
  kel::http::Request r;
  r.url = url("/_log");
  r.ca_file = ca_file_;
  auto answer = kel::http::send(r);
  std::vector<std::string> lines;
  if (!answer) return lines;
  std::string_view rest = answer->body;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    lines.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return lines;
}

std::uint64_t UpdateServer::range_bytes(const std::vector<std::string>& log) {
  std::uint64_t total = 0;
  for (const auto& line : log) {
    auto entry = kel::json::parse(line);
    if (!entry) continue;
    const auto* target = entry->find("target");
    const auto* bytes = entry->find("bytes");
    if (target && bytes && target->text == "range") total += bytes->uint_value;
  }
  return total;
}

std::string base64(std::string_view text) {
  std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

namespace {

void run_minisign(std::vector<std::string> args) {
  args.insert(args.begin(), "minisign");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "minisign", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (rc != 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("minisign failed");
}

}  // namespace

KeyPair make_key_pair(const fs::path& folder, const std::string& name) {
  KeyPair k;
  k.secret_key = folder / (name + ".key");
  const fs::path pub = folder / (name + ".pub");
  run_minisign({"-G", "-W", "-f", "-p", pub.string(), "-s", k.secret_key.string()});
  k.public_key_base64 = base64(*kel::read_file(pub));
  return k;
}

std::string sign_file(const KeyPair& key, const fs::path& file, const std::string& trusted_comment) {
  const fs::path sig = file.string() + ".minisig";
  run_minisign({"-S", "-s", key.secret_key.string(), "-m", file.string(), "-x", sig.string(), "-t", trusted_comment});
  return base64(*kel::read_file(sig));
}

PublishedAsset publish_asset(const fs::path& root, const std::string& version, ByteView bytes, const KeyPair& key,
                             const std::string& channel_folder) {
  PublishedAsset a;
  a.path = "/kelvanto/releases/qvm-media/" + channel_folder + "v" + version + "-qvm/kelvanto-qvm-media-" + version +
           "-linux-x64.tar.gz";
  const fs::path file = root / a.path.substr(1);
  fs::create_directories(file.parent_path());
  if (!kel::write_file_atomic(file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())))
    throw std::runtime_error("could not write the asset");
  a.signature = sign_file(key, file, "version:" + version + " file:" + file.filename().string());
  const std::string map = kel::json::pretty(block_map_json(make_block_map(bytes))) + "\n";
  a.block_map_path = a.path + ".blockmap.json";
  if (!kel::write_file_atomic(root / a.block_map_path.substr(1), map)) throw std::runtime_error("could not write the map");
  a.block_map_sha256 = sha256_hex(ByteView(reinterpret_cast<const std::uint8_t*>(map.data()), map.size()));
  return a;
}

}  // namespace kel::updater::testing
