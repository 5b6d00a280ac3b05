#pragma once
// The release fixture the local HTTPS test server serves: two installers, a key pair made now,
// a block map and manifests.
#include <filesystem>
#include <string>
#include <vector>

#include "kelvanto/testing/https_test_server.hpp"
#include "kelvanto/updater/bytes.hpp"
#include "kelvanto/updater/release.hpp"

namespace kel::updater::testing {

// The local HTTPS server, serving the release fixture below.
using UpdateServer = kel::testing::HttpsTestServer;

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
