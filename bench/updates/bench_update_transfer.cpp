// Publishes two install trees with kel-release on the local HTTPS update server, then fetches
// the newer one as the program does: incrementally from the older asset, and in full.
//
//   bench_update_transfer OLD_TREE NEW_TREE WORK_DIR KEL_RELEASE KEL_BLOCKMAP
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "kelvanto/core/fs.hpp"
#include "kelvanto/updater/installer_cache.hpp"
#include "kelvanto/updater/transfer.hpp"
#include "update_server.hpp"

namespace fs = std::filesystem;
namespace ut = kel::updater::testing;

namespace {

std::string tree_version(const fs::path& tree) {
  auto text = kel::read_file(tree / "VERSION");
  std::string v = text ? *text : "";
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
  return v;
}

bool release(const std::string& tool, const std::string& blockmap, const fs::path& tree, const fs::path& key,
             const std::string& base, const fs::path& out) {
  // Arguments are our own paths, quoted for the shell.
  auto q = [](const std::string& s) { return "'" + s + "'"; };
  std::string cmd = q(tool) + " --tree " + q(tree.string()) + " --version " + q(tree_version(tree)) +
                    " --secret-key " + q(key.string()) + " --base-url " + q(base) + " --out " + q(out.string()) +
                    " --blockmap " + q(blockmap) + " >/dev/null";
  return std::system(cmd.c_str()) == 0;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: bench_update_transfer OLD_TREE NEW_TREE WORK_DIR KEL_RELEASE KEL_BLOCKMAP\n";
    return 2;
  }
  const fs::path old_tree = argv[1], new_tree = argv[2], work = argv[3];
  fs::create_directories(work / "site");
  auto key = ut::make_key_pair(work, "release");
  ut::UpdateServer server(work / "site", work / "ca.pem");
  const std::string base = server.url("/kelvanto/releases/qvm-media");
  const fs::path out = work / "site/kelvanto/releases/qvm-media";
  // The older release first: its asset is what an installed 140.0.0 keeps in its cache.
  if (!release(argv[4], argv[5], old_tree, key.secret_key, base, out)) return 1;
  const std::string old_version = tree_version(old_tree);
  const fs::path old_asset = out / ("v" + old_version + "-qvm") / ("kelvanto-qvm-media-" + old_version + "-linux-x64.tar.gz");
  auto old_bytes = kel::read_file(old_asset);
  if (!old_bytes) return 1;
  if (!release(argv[4], argv[5], new_tree, key.secret_key, base, out)) return 1;

  auto manifest = kel::read_file(out / "latest.json");
  if (!manifest) return 1;
  auto rel = kel::updater::parse_release_manifest(*manifest, kel::updater::kThisPlatform);
  if (!rel) {
    std::cerr << rel.error() << "\n";
    return 1;
  }
  kel::updater::TransferSettings settings;
  settings.cache_path = work / "cache/bundle";
  settings.public_key = key.public_key_base64;
  settings.ca_file = server.ca_file();
  settings.user_agent = "kelvanto-updater/bench";
  settings.note = [](std::string_view line) { std::cerr << line << "\n"; };
  kel::updater::TransferProgress progress;

  const kel::updater::ByteView old_view(reinterpret_cast<const std::uint8_t*>(old_bytes->data()), old_bytes->size());
  if (!kel::updater::write_installer_cache(*settings.cache_path, old_view)) return 1;
  server.take_log();
  auto t0 = std::chrono::steady_clock::now();
  auto incremental = kel::updater::update_transfer(settings, *rel, progress);
  const double incremental_s = seconds_since(t0);
  auto log = server.take_log();
  if (!incremental) {
    std::cerr << "incremental transfer failed: " << incremental.error() << "\n";
    return 1;
  }
  std::uint64_t fetched = ut::UpdateServer::range_bytes(log);
  for (const auto& line : log)
    if (line.find("\"blockmap\"") != std::string::npos || line.find("\"asset\"") != std::string::npos) {
      auto entry = kel::json::parse(line);
      if (entry && entry->find("bytes")) fetched += entry->find("bytes")->uint_value;
    }

  t0 = std::chrono::steady_clock::now();
  auto full = kel::updater::download_full_installer(settings, *rel, progress);
  const double full_s = seconds_since(t0);
  if (!full) {
    std::cerr << "full download failed: " << full.error() << "\n";
    return 1;
  }
  const std::uint64_t size = full->size();
  std::printf("asset %s -> %s: %llu bytes\n", old_version.c_str(), rel->version.c_str(), static_cast<unsigned long long>(size));
  std::printf("incremental: %llu bytes fetched (block map and ranges), %.1f %% of the asset, %.3f s\n",
              static_cast<unsigned long long>(fetched), 100.0 * static_cast<double>(fetched) / static_cast<double>(size),
              incremental_s);
  std::printf("full download: %llu bytes, %.3f s\n", static_cast<unsigned long long>(size), full_s);
  return *incremental == *full ? 0 : 1;
}
