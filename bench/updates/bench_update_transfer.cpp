// Publishes two install trees with kel-release on the local HTTPS update server, then fetches
// the newer one as the program does: incrementally from the older asset, and in full (both
// through the whole transfer, the write-back to the cache included). Then measures the peak
// memory of a process that makes the full download of a 512 MiB asset.
//
//   bench_update_transfer OLD_TREE NEW_TREE WORK_DIR KEL_RELEASE KEL_BLOCKMAP
//   bench_update_transfer --full-download MANIFEST CA_FILE PUBLIC_KEY CACHE   (the measured process)
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>  // environ too (C++ compilers define _GNU_SOURCE)

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>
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

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The measured process: one full download as the program makes it.
int full_download(char** argv) {
  auto manifest = kel::read_file(argv[2]);
  if (!manifest) return 1;
  auto rel = kel::updater::parse_release_manifest(*manifest, kel::updater::kThisPlatform);
  if (!rel) return 1;
  kel::updater::TransferSettings settings;
  settings.ca_file = argv[3];
  settings.public_key = argv[4];
  settings.cache_path = argv[5];
  settings.user_agent = "kelvanto-updater/bench";
  kel::updater::TransferProgress progress;
  auto installer = kel::updater::update_transfer(settings, *rel, progress);
  if (!installer) {
    std::cerr << "full download failed: " << installer.error() << "\n";
    return 1;
  }
  // The process's own high-water mark: the spawning process's memory, which the kernel would
  // count into a child's rusage across exec, is not in it.
  auto status = kel::read_file("/proc/self/status");
  const auto at = status ? status->find("VmHWM:") : std::string::npos;
  if (at == std::string::npos) return 1;
  std::printf("%ld\n", std::strtol(status->c_str() + at + 6, nullptr, 10));
  return 0;
}

// A 512 MiB asset of pseudo-random bytes (nothing in it repeats or compresses), signed, with
// its manifest; the peak resident memory of a process that downloads it, in KiB.
long full_download_peak(const fs::path& work, ut::UpdateServer& server, const ut::KeyPair& key) {
  constexpr std::uint64_t kSize = 512ull << 20;
  const std::string name = "kelvanto-qvm-media-140.0.2-linux-x64.tar.gz";
  const std::string at = "/kelvanto/releases/qvm-media/v140.0.2-qvm/" + name;
  const fs::path file = work / "site" / at.substr(1);
  fs::create_directories(file.parent_path());
  {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) return -1;
    std::vector<std::uint64_t> block(1 << 17);
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (std::uint64_t written = 0; written < kSize; written += block.size() * 8) {
      for (auto& w : block) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        w = x;
      }
      std::fwrite(block.data(), 8, block.size(), out);
    }
    std::fclose(out);
  }
  kel::json::Json entry;
  entry["url"] = server.url(at);
  entry["signature"] = ut::sign_file(key, file, "version:140.0.2 file:" + name + " channel:stable");
  kel::json::Json manifest;
  manifest["version"] = "140.0.2";
  manifest["platforms"]["linux-x86_64"] = entry;
  const fs::path manifest_file = work / "big-latest.json";
  if (!kel::write_file_atomic(manifest_file, kel::json::compact(manifest))) return -1;

  std::vector<std::string> args = {"bench_update_transfer", "--full-download", manifest_file.string(), server.ca_file(),
                                   key.public_key_base64, (work / "big-cache/bundle").string()};
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) return -1;
  std::string said;
  char buf[64];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  fs::remove(file);
  fs::remove_all(work / "big-cache");
  return std::strtol(said.c_str(), nullptr, 10);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string_view(argv[1]) == "--full-download") return full_download(argv);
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
  // Both paths alternately, a few times each, and the median of each: the machine is shared, so
  // one run of either says little. Each incremental run starts from the old asset in the cache;
  // each full download starts without a cache, as the program's first update does, and writes
  // the installer back to the cache too.
  constexpr int kRuns = 7;
  std::vector<double> incremental_runs, full_runs;
  std::uint64_t fetched = 0;
  std::optional<kel::updater::InstallerFile> incremental, full;
  for (int run = 0; run < kRuns; ++run) {
    if (!kel::updater::write_installer_cache(*settings.cache_path, old_view)) return 1;
    server.take_log();
    auto t0 = std::chrono::steady_clock::now();
    auto got = kel::updater::update_transfer(settings, *rel, progress);
    incremental_runs.push_back(seconds_since(t0));
    auto log = server.take_log();
    if (!got) {
      std::cerr << "incremental transfer failed: " << got.error() << "\n";
      return 1;
    }
    incremental = std::move(*got);
    fetched = ut::UpdateServer::range_bytes(log);
    for (const auto& line : log)
      if (line.find("\"blockmap\"") != std::string::npos || line.find("\"asset\"") != std::string::npos) {
        auto entry = kel::json::parse(line);
        if (entry && entry->find("bytes")) fetched += entry->find("bytes")->uint_value;
      }

    fs::remove(*settings.cache_path);
    t0 = std::chrono::steady_clock::now();
    auto whole = kel::updater::update_transfer(settings, *rel, progress);
    full_runs.push_back(seconds_since(t0));
    if (!whole) {
      std::cerr << "full download failed: " << whole.error() << "\n";
      return 1;
    }
    full = std::move(*whole);
  }
  const double incremental_s = median(incremental_runs);
  const double full_s = median(full_runs);
  const std::uint64_t size = full->size();
  std::printf("asset %s -> %s: %llu bytes\n", old_version.c_str(), rel->version.c_str(), static_cast<unsigned long long>(size));
  std::printf("incremental: %llu bytes fetched (block map and ranges), %.1f %% of the asset, %.3f s (median of %d)\n",
              static_cast<unsigned long long>(fetched), 100.0 * static_cast<double>(fetched) / static_cast<double>(size),
              incremental_s, kRuns);
  std::printf("full download: %llu bytes, %.3f s (median of %d)\n", static_cast<unsigned long long>(size), full_s, kRuns);
  std::printf("incremental time / full download time: %.2f\n", incremental_s / full_s);
  if (kel::read_file(incremental->path()) != kel::read_file(full->path())) return 1;
  const long peak = full_download_peak(work, server, key);
  if (peak < 0) {
    std::cerr << "the 512 MiB full download failed\n";
    return 1;
  }
  std::printf("peak memory of a full download of a 512 MiB asset: %.1f MiB\n", static_cast<double>(peak) / 1024.0);
  return 0;
}
