// The network side of an update against the local HTTPS update server: the incremental path
// with every fault the server can play, the fallback to the signed full download, and the
// signature that must name the version.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "kelvanto/core/fs.hpp"
#include "kelvanto/testing/temp_dir.hpp"
#include "kelvanto/updater/installer_cache.hpp"
#include "kelvanto/updater/transfer.hpp"
#include "synthetic.hpp"
#include "update_server.hpp"

namespace kel::updater {
namespace {

using kel::testing::TempDir;
using testing::PublishedAsset;
using testing::UpdateServer;

// The version the fixture publishes and signs. The settings in SetUp present the client as
// 140.0.0, one step older.
constexpr char kVersion[] = "140.0.1";

// A local HTTP proxy that tunnels CONNECT requests and remembers their targets.
class ConnectProxy {
 public:
  ConnectProxy() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left 0, so the kernel picks a free one and getsockname reads it back into `a`.
    socklen_t len = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("the test proxy cannot listen");
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] {
      // One thread per connection. The loop ends when accept4 fails, which the destructor brings
      // about by shutting the listener down.
      for (int c; (c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) tunnels_.emplace_back([this, c] { tunnel(c); });
    });
  }
  ~ConnectProxy() {
    ::shutdown(listener_, SHUT_RDWR);
    // The acceptor goes first because it may still be adding to tunnels_; once it has ended, the
    // vector no longer changes and can be walked. Joining a tunnel waits until one of its two
    // sides closes, so clients should have dropped their connections by then.
    acceptor_.join();
    for (auto& t : tunnels_) t.join();
    ::close(listener_);
  }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> targets() {
    // Returns a copy made under the lock, since tunnel threads may be recording at the same time.
    std::lock_guard lock(mutex_);
    return targets_;
  }

 private:
  // Serves one client: reads the request head, records its target, connects to the named port and
  // then copies bytes both ways until either side ends. TLS passes through as opaque bytes, so the
  // proxy needs no certificate.
  void tunnel(int client) {
    std::string head;
    char buf[16384];
    // The head may arrive in several reads. If the client ends before the blank line, the
    // connection is closed and no target is recorded.
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::read(client, buf, sizeof buf);
      if (n <= 0) return (void)::close(client);
      head.append(buf, static_cast<std::size_t>(n));
    }
    const auto space = head.find(' '), colon = head.find(':', space);
    const std::string target = head.substr(space + 1, head.find(' ', space + 1) - space - 1);
    {
      // Recorded before the connection is tried and before the client gets its answer, so a
      // refused target is listed too, and a client that got through can count on its entry being
      // there.
      std::lock_guard lock(mutex_);
      targets_.push_back(head.substr(0, space) + " " + target);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // stoi stops at the first character that is not a digit, so the rest of the request line after
    // the port does no harm.
    a.sin_port = htons(static_cast<std::uint16_t>(std::stoi(head.substr(colon + 1))));
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // rfind with position 0 is a prefix test: only CONNECT requests to the loopback address are
    // tunnelled.
    if (head.rfind("CONNECT 127.0.0.1:", 0) != 0 || ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(server);
      return (void)::close(client);
    }
    const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
    if (::write(client, established.data(), established.size()) < 0) {}
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    // Waits without a time limit. A hang-up or an error also sets revents, so the read below gets
    // to see it and can end the loop.
    for (bool open = true; open && ::poll(fds, 2, -1) > 0;) {
      for (int i = 0; i < 2 && open; ++i) {
        if (!fds[i].revents) continue;
        ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        // fds[1 - i] is the opposite side. End of stream, a read error or a short write closes the
        // whole tunnel, not just one direction.
        open = n > 0 && ::write(fds[1 - i].fd, buf, static_cast<std::size_t>(n)) == n;
      }
    }
    ::close(server);
    ::close(client);
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> tunnels_;
  std::mutex mutex_;
  // Guarded by mutex_, as tunnel threads append while the test reads.
  std::vector<std::string> targets_;
};

// Sets the environment's proxy variables for one test and restores them after.
class ProxyEnvironment {
 public:
  explicit ProxyEnvironment(const std::string& https_proxy) {
    // Clears no_proxy as well as the proxy names, because an entry there could exempt the loopback
    // server and the proxy would never be asked.
    for (const char* name : kNames) {
      if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
      ::unsetenv(name);
    }
    ::setenv("https_proxy", https_proxy.c_str(), 1);
  }
  ~ProxyEnvironment() {
    // Clearing comes first, so a variable that was not set before the test ends up unset again;
    // only the saved ones return.
    for (const char* name : kNames) ::unsetenv(name);
    for (const auto& [k, v] : saved_) ::setenv(k.c_str(), v.c_str(), 1);
  }

 private:
  static constexpr const char* kNames[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"};
  std::vector<std::pair<std::string, std::string>> saved_;
};

// The key, both installers, the published asset and the server are made once and shared by the
// suite, while each test gets its own cache folder, settings and recorded notes and events. A test
// that alters something shared must leave it usable for the next one; SetUp resets only the
// server's fault and log.
class Transfer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    key_ = new testing::KeyPair(testing::make_key_pair(dir_->path(), "release"));
    old_ = new Bytes(synthetic::random_bytes(600000, 3));
    // 3 percent of 600000 bytes in two clusters makes two runs of 9000 changed bytes, starting at
    // 150000 and 450000. The rest can come from the cached old installer.
    new_ = new Bytes(synthetic::with_clustered_changes(*old_, 0.03, 2, 4));
    // Publishing signs with the key and cuts the block map from the new installer, so both must
    // exist by now.
    asset_ = new PublishedAsset(testing::publish_asset(dir_->path() / "www", kVersion, *new_, *key_));
    server_ = new UpdateServer(dir_->path() / "www", dir_->path() / "ca.pem");
  }
  static void TearDownTestSuite() {
    // The reverse of the order of creation: the server goes before the folder it serves.
    delete server_;
    delete asset_;
    delete new_;
    delete old_;
    delete key_;
    delete dir_;
  }

  void SetUp() override {
    server_->set_fault("");
    // The returned lines are dropped, so a test counts only its own requests.
    server_->take_log();
    cache_ = case_dir_.path() / "bundle";
    // Each test starts with the old installer in the cache, which the incremental path builds on.
    // Tests that need the full download from the start remove this file.
    ASSERT_TRUE(write_installer_cache(cache_, *old_));
    settings_.cache_path = cache_;
    settings_.public_key = key_->public_key_base64;
    settings_.ca_file = server_->ca_file();
    settings_.user_agent = "kelvanto-updater/140.0.0";
    // Kept short because the fault cases include a stalled range, which has to run into a limit
    // before it fails.
    settings_.request_timeout = std::chrono::seconds(2);
    settings_.note = [this](std::string_view line) { notes_.emplace_back(line); };
    progress_.send = [this](const UpdateDownloadProgress& p) { events_.push_back(p); };
  }

  static Bytes contents(const InstallerFile& file) {
    // An unreadable file gives empty bytes, which cannot equal the 600000 byte installer, so the
    // comparison in the test fails.
    auto text = kel::read_file(file.path());
    return text ? Bytes(text->begin(), text->end()) : Bytes();
  }

  // The release as a manifest of this server offers it, with the block map in its entry.
  Release release(const std::string& signature = "", const std::string& map_url = "") {
    Release r;
    r.version = kVersion;
    r.download_url = *kel::url::parse(server_->url(asset_->path));
    // An empty argument means the published signature. A test can thus swap in another one while
    // the address and the block map stay right.
    r.signature = signature.empty() ? asset_->signature : signature;
    kel::json::Json entry = {{"url", r.download_url.href()}, {"signature", r.signature}};
    entry["blockmap"] = {{"url", map_url.empty() ? server_->url(asset_->block_map_path) : map_url},
                         {"sha256", asset_->block_map_sha256}};
    kel::json::Json manifest = {{"version", kVersion}, {"platforms", {{"linux-x86_64", entry}}}};
    // The block map's address and digest are put only into this text; no field set above holds
    // them.
    r.raw_manifest = kel::json::compact(manifest);
    return r;
  }

  // Runs the incremental path by itself, so its own error text reaches the test. update_transfer
  // would answer the same fault with a full download and a note.
  Result<InstallerFile> incremental() {
    auto r = release();
    return download_incremental_installer(settings_, r, *find_block_map_reference(r), progress_,
                                          std::chrono::steady_clock::now() + std::chrono::seconds(60));
  }

  static TempDir* dir_;
  static testing::KeyPair* key_;
  static Bytes* old_;
  static Bytes* new_;
  static PublishedAsset* asset_;
  static UpdateServer* server_;

  TempDir case_dir_;
  std::filesystem::path cache_;
  TransferSettings settings_;
  TransferProgress progress_;
  std::vector<std::string> notes_;
  std::vector<UpdateDownloadProgress> events_;
};
TempDir* Transfer::dir_ = nullptr;
testing::KeyPair* Transfer::key_ = nullptr;
Bytes* Transfer::old_ = nullptr;
Bytes* Transfer::new_ = nullptr;
PublishedAsset* Transfer::asset_ = nullptr;
UpdateServer* Transfer::server_ = nullptr;

TEST_F(Transfer, IncrementalFetchesOnlyTheChangedRanges) {
  auto rebuilt = incremental();
  ASSERT_TRUE(rebuilt) << rebuilt.error();
  EXPECT_EQ(contents(*rebuilt), *new_);
  const auto log = server_->take_log();
  const std::uint64_t fetched = UpdateServer::range_bytes(log);
  EXPECT_GT(fetched, 0u);
  // Only 18000 bytes differ, so even with whole chunks fetched around the two runs the total stays
  // far below half of the installer.
  EXPECT_LT(fetched, new_->size() / 2);
  // One report after planning, then one per range, climbing to the bytes fetched.
  ASSERT_GE(events_.size(), 2u);
  EXPECT_EQ(events_.front(), (UpdateDownloadProgress{0, fetched, DownloadStage::Downloading}));
  EXPECT_EQ(events_.back(), (UpdateDownloadProgress{fetched, fetched, DownloadStage::Downloading}));
  for (const auto& line : log) EXPECT_EQ(line.find("\"asset\""), std::string::npos) << line;
}

// `on` names the kind of request the fault applies to: the block map or a range of the asset.
struct FaultCase {
  const char* fault;
  const char* on;
  const char* text;  // the incremental path's failure; empty: any client message
};

TEST_F(Transfer, EveryServerFaultEndsTheIncrementalPathWithItsText) {
  const FaultCase cases[] = {
      {"range-as-200", "range", "server does not support exact update byte ranges"},
      {"content-range-wrong", "range", "server does not support exact update byte ranges"},
      {"content-range-star", "range", "server does not support exact update byte ranges"},
      {"gzip", "range", "server does not support exact update byte ranges"},
      {"identity-capital", "range", "server does not support exact update byte ranges"},
      {"status-404", "range", "server does not support exact update byte ranges"},
      {"status-500", "range", "server does not support exact update byte ranges"},
      {"one-short", "range", "truncated update range"},
      {"one-long", "range", "update response exceeds expected size"},
      {"oversized-length", "blockmap", "update response exceeds expected size"},
      {"five-redirects", "blockmap", "invalid update redirect"},
      {"redirect-http", "blockmap", "invalid update redirect"},
      {"redirect-http", "range", "invalid update redirect"},
      {"status-404", "blockmap", ""},
      {"status-500", "blockmap", ""},
      {"stall", "range", ""},
  };
  for (const auto& c : cases) {
    // Replaces the fault of the case before. All cases share one server and one cache file.
    server_->set_fault(c.fault, c.on);
    auto rebuilt = incremental();
    ASSERT_FALSE(rebuilt) << c.fault << " on " << c.on;
    if (*c.text) {
      EXPECT_EQ(rebuilt.error(), c.text) << c.fault << " on " << c.on;
    } else {
      EXPECT_FALSE(rebuilt.error().empty());
    }
  }
}

TEST_F(Transfer, AFaultyIncrementalPathFallsBackToTheSignedFullDownload) {
  for (const char* fault : {"content-range-star", "five-redirects", "gzip"}) {
    // The redirects hit the block map and the other two faults hit the ranges, so the fallback is
    // entered from both stages. Requests for the whole asset stay free of faults and can succeed.
    server_->set_fault(fault, std::string_view(fault) == "five-redirects" ? "blockmap" : "range");
    notes_.clear();
    events_.clear();
    auto bytes = update_transfer(settings_, release(), progress_);
    ASSERT_TRUE(bytes) << fault << ": " << bytes.error();
    EXPECT_EQ(contents(*bytes), *new_) << fault;
    EXPECT_EQ(notes_, std::vector<std::string>{std::string(kFallbackLine)}) << fault;
    // The reset, the pieces of the full body, then verifying.
    auto reset = std::find(events_.begin(), events_.end(), UpdateDownloadProgress{0, 0, DownloadStage::Downloading});
    EXPECT_NE(reset, events_.end()) << fault;
    EXPECT_EQ(events_.back(), (UpdateDownloadProgress{new_->size(), new_->size(), DownloadStage::Verifying})) << fault;
    // The cache now holds the new installer.
    auto cached = read_installer_cache(cache_);
    ASSERT_TRUE(cached);
    EXPECT_EQ(*cached, *new_);
    // The old installer goes back, or the next round would start with the new one already cached
    // and would not need the ranges its fault applies to.
    ASSERT_TRUE(write_installer_cache(cache_, *old_));
  }
}

TEST_F(Transfer, IncrementalTransferNotesNothingAndKeepsTheNewInstaller) {
  auto bytes = update_transfer(settings_, release(), progress_);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(contents(*bytes), *new_);
  EXPECT_TRUE(notes_.empty());
  EXPECT_EQ(events_.back().stage, DownloadStage::Verifying);
  for (const auto& line : server_->take_log()) EXPECT_EQ(line.find("\"asset\""), std::string::npos) << line;
  EXPECT_EQ(*read_installer_cache(cache_), *new_);
}

TEST_F(Transfer, FullDownloadFaultsFailTheTransfer) {
  // With no cached installer to build on, the transfer depends on the full download, so a fault on
  // the asset reaches the caller.
  std::filesystem::remove(cache_);
  server_->set_fault("status-500", "asset");
  auto failed = update_transfer(settings_, release(), progress_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Download request failed with status: 500");
  EXPECT_FALSE(std::filesystem::exists(cache_));

  server_->set_fault("five-redirects", "asset");
  EXPECT_EQ(update_transfer(settings_, release(), progress_).error(), kInvalidRedirectText);

  // No Content-Length: every event of the full download has total 0.
  server_->set_fault("no-length", "asset");
  events_.clear();
  auto bytes = update_transfer(settings_, release(), progress_);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(contents(*bytes), *new_);
  for (const auto& e : events_) EXPECT_EQ(e.total, std::optional<std::uint64_t>(0));
}

TEST_F(Transfer, UnverifiedInstallersAreRefusedOnBothPaths) {
  // Another key, and a signature of this key whose trusted comment names an older version.
  auto other = testing::make_key_pair(case_dir_.path(), "other");
  const auto www = dir_->path() / "www";
  const std::filesystem::path file = www / asset_->path.substr(1);
  // Each text is wrong in one way only: this one names the right version under another key, the
  // next has the right key but an older version. Each check is thereby tested alone.
  const std::string foreign = testing::sign_file(other, file, std::string("version:") + kVersion);
  const std::string replayed = testing::sign_file(*key_, file, "version:140.0.0");
  // Put the fixture's signature back in its file; only the texts above are used.
  testing::sign_file(*key_, file, std::string("version:") + kVersion);

  // The first round has the old installer cached and the second has none, so bytes rebuilt from
  // ranges and bytes downloaded whole both meet the signature check.
  for (bool with_cache : {true, false}) {
    if (!with_cache) std::filesystem::remove(cache_);
    notes_.clear();
    auto a = update_transfer(settings_, release(foreign), progress_);
    ASSERT_FALSE(a);
    EXPECT_NE(a.error().find("key"), std::string::npos) << a.error();
    auto b = update_transfer(settings_, release(replayed), progress_);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error(), "the update signature does not name version 140.0.1");
    // A refused download leaves no file of its own behind.
    for (const auto& e : std::filesystem::directory_iterator(cache_.parent_path()))
      EXPECT_NE(e.path().filename().string().rfind('.', 0), 0u) << "left behind: " << e.path();
  }
}

TEST_F(Transfer, PlainHttpAndMissingKey) {
  auto r = release();
  r.download_url = *kel::url::parse("http://127.0.0.1/kelvanto/x");
  EXPECT_EQ(update_transfer(settings_, r, progress_).error(), "Update downloads require HTTPS.");
  // The address is refused before any progress is reported.
  EXPECT_TRUE(events_.empty());

  // A block map address over plain HTTP: straight to the full download, nothing noted.
  auto plain_map = release("", "http://127.0.0.1:1/map.json");
  auto bytes = update_transfer(settings_, plain_map, progress_);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_TRUE(notes_.empty());

  settings_.public_key.reset();
  ASSERT_TRUE(write_installer_cache(cache_, *old_));
  EXPECT_EQ(update_transfer(settings_, release(), progress_).error(), "Update signing key is not configured.");
}

TEST_F(Transfer, ProxiesAreTheUpdatersChoiceElseTheEnvironments) {
  // Without its scheme the server's base address is host and port, the form a CONNECT line
  // carries.
  const std::string server_target = "CONNECT " + server_->url("").substr(std::string("https://").size());
  // Runs a whole transfer and checks that the proxy was asked for the update server and for
  // nothing else. Empty notes show that the incremental path did not have to fall back.
  auto through = [&](ConnectProxy& proxy, bool with_cache) {
    if (!with_cache) std::filesystem::remove(cache_);
    auto bytes = update_transfer(settings_, release(), progress_);
    EXPECT_TRUE(bytes && contents(*bytes) == *new_) << (bytes ? "other bytes" : bytes.error());
    auto targets = proxy.targets();
    EXPECT_FALSE(targets.empty());
    for (const auto& t : targets) EXPECT_EQ(t, server_target);
    // The message is evaluated only when the check fails, and then notes_ has a last element.
    EXPECT_TRUE(notes_.empty()) << notes_.back();
  };
  {
    // The environment's proxy, on the incremental path and on the full download.
    ConnectProxy proxy;
    // Declared after the proxy, so the environment is restored before the proxy shuts down.
    ProxyEnvironment env(proxy.address());
    through(proxy, true);
    through(proxy, false);
  }
  {
    // The updater's own proxy address, with no proxy in the environment.
    ConnectProxy proxy;
    ProxyEnvironment env("");
    settings_.proxy = proxy.address();
    // The transfers above have replaced the cache, so the old installer is written back to give
    // the incremental path something to build on.
    ASSERT_TRUE(write_installer_cache(cache_, *old_));
    through(proxy, true);
  }
  {
    // No proxy at all: an unusable one in the environment is not asked.
    ProxyEnvironment env("http://127.0.0.1:1");
    // Still holds the address of the proxy from the block above, which has ended.
    settings_.proxy.reset();
    settings_.no_proxy = true;
    auto bytes = update_transfer(settings_, release(), progress_);
    EXPECT_TRUE(bytes) << bytes.error();
  }
  // A proxy address the client cannot use fails the transfer, without a fallback.
  settings_.no_proxy = false;
  settings_.proxy = "no proxy here";
  ASSERT_TRUE(write_installer_cache(cache_, *old_));
  auto refused = update_transfer(settings_, release(), progress_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "builder error: invalid proxy address no proxy here");
}

TEST_F(Transfer, TheOverallLimitEndsAStalledAttempt) {
  server_->set_fault("stall", "range");
  // The limit of 1.5 seconds has to pass long before the request timeout of 60, so that it is the
  // overall limit that ends the stalled range. The fault leaves the full asset alone, so the
  // transfer still succeeds after one note.
  settings_.incremental_limit = std::chrono::milliseconds(1500);
  settings_.request_timeout = std::chrono::seconds(60);
  auto bytes = update_transfer(settings_, release(), progress_);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(notes_, std::vector<std::string>{std::string(kFallbackLine)});
}

}  // namespace
}  // namespace kel::updater
