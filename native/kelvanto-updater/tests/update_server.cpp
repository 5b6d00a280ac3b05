/*
 * Makes signed releases for the tests by running the minisign tool and writing an asset, its
 * signature and its block map below a web root. A key pair has to be made first, since publishing
 * signs with it. The record returned by publishing carries the server paths, signature and digest
 * that a manifest needs. If the tool or a write of the asset or map fails, an exception stops the
 * setup.
 */
#include "update_server.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>  // environ (C++ compilers define _GNU_SOURCE)

#include <stdexcept>

#include "kelvanto/core/fs.hpp"
#include "kelvanto/updater/block_map.hpp"
#include "kelvanto/updater/digest.hpp"

namespace kel::updater::testing {

namespace fs = std::filesystem;

std::string base64(std::string_view text) {
  // Four characters per three bytes, rounded up, plus the NUL that EVP_EncodeBlock appends: 4
  // bytes need 8 + 1. The returned count omits the NUL, so the resize drops it.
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
  argv.reserve(args.size() + 1);
  // These pointers lead into the strings of `args`, which must stay unchanged until the spawn.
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
  // -W makes a key without a password, so later signing does not prompt.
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
  // Joining a path that starts with a slash would replace `root`, so the slash is cut off.
  const fs::path file = root / a.path.substr(1);
  fs::create_directories(file.parent_path());
  if (!kel::write_file_atomic(file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())))
    throw std::runtime_error("could not write the asset");
  // The tool reads the asset from disk, so it must be written before this.
  a.signature = sign_file(key, file,
                          "version:" + version + " file:" + file.filename().string() +
                              " channel:" + (channel_folder == "beta/" ? "beta" : "stable"));
  const std::string map = kel::json::pretty(block_map_json(make_block_map(bytes))) + "\n";
  a.block_map_path = a.path + ".blockmap.json";
  if (!kel::write_file_atomic(root / a.block_map_path.substr(1), map)) throw std::runtime_error("could not write the map");
  // Taken over the very string that was written, final newline included, so it matches the served
  // file.
  a.block_map_sha256 = sha256_hex(ByteView(reinterpret_cast<const std::uint8_t*>(map.data()), map.size()));
  return a;
}

}  // namespace kel::updater::testing
