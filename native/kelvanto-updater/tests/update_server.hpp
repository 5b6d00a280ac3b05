#pragma once
// The local HTTPS update server of tests/support/update-server as a child process, with the
// release fixture it serves: two installers, a key pair made now, a block map and manifests.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kelvanto/updater/bytes.hpp"
#include "kelvanto/updater/release.hpp"

namespace kel::updater::testing {

class UpdateServer {
 public:
  // Starts the server on `root`; its test CA is written into `ca_file`.
  UpdateServer(const std::filesystem::path& root, const std::filesystem::path& ca_file);
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  std::string url(std::string_view path) const;
  const std::string& ca_file() const { return ca_file_; }
  // One fault for requests of `on` (range, blockmap, asset, manifest); an empty name clears it.
  void set_fault(std::string_view name, std::string_view on = "");
  // The requests since the last call, one JSON object each.
  std::vector<std::string> take_log();
  // Bytes answered with 206 since the last take_log.
  static std::uint64_t range_bytes(const std::vector<std::string>& log);

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string ca_file_;
};

// Throw-away minisign keys made by the minisign tool.
struct KeyPair {
  std::filesystem::path secret_key;
  std::string public_key_base64;
};
KeyPair make_key_pair(const std::filesystem::path& folder, const std::string& name);
// The base64 signature of `file`, its trusted comment naming `version`.
std::string sign_file(const KeyPair& key, const std::filesystem::path& file, const std::string& trusted_comment);

// Writes the asset of `version` for Linux below `root` with its block map and signature, and
// answers the manifest's platform entry (url, signature, blockmap).
struct PublishedAsset {
  std::string path;  // on the server
  std::string signature;
  std::string block_map_path;
  std::string block_map_sha256;
};
PublishedAsset publish_asset(const std::filesystem::path& root, const std::string& version, ByteView bytes,
                             const KeyPair& key, const std::string& channel_folder = "");

std::string base64(std::string_view text);

}  // namespace kel::updater::testing
