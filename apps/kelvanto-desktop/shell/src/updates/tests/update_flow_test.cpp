// check_for_update, download_update and install_update through the headless framework against
// the local HTTPS update server, with the real stand-in service and a recording installer.
#include <gtest/gtest.h>

#include "kelvanto/core/fs.hpp"
#include "kelvanto/framework/headless.hpp"
#include "kelvanto/testing/temp_dir.hpp"
#include "kelvanto/updater/installer_cache.hpp"
#include "service/bundled_workflows.hpp"
#include "service/tests/support.hpp"
#include "synthetic.hpp"
#include "update_server.hpp"
#include "updates/tests/command_app.hpp"
#include "updates/updates.hpp"

namespace kel::updates {
namespace {

namespace fs = std::filesystem;
using kel::fw::Answer;
using kel::testing::TempDir;
using kel::updater::Bytes;
namespace ut = kel::updater::testing;

constexpr char kNew[] = "140.0.1";

// Every test runs as a tester, so the beta manifest is the one asked.
class UpdateFlow : public ::testing::Test {
 protected:
  UpdateFlow() : app_(test::update_command_builder()) {}


  // Builds what the whole suite shares. The order matters: the key signs the asset, and
  // publish_manifest reads both asset_ and server_, so it comes last.
  static void SetUpTestSuite() {
    sandbox_ = new kel::service::test::Sandbox();
    dir_ = new TempDir();
    key_ = new ut::KeyPair(ut::make_key_pair(dir_->path(), "release"));
    old_ = new Bytes(kel::updater::synthetic::random_bytes(400000, 11));
    // new_ is derived from old_, so a cache filled with old_ can supply part of the new release.
    // The range count in CheckDownloadInstall depends on that.
    new_ = new Bytes(kel::updater::synthetic::with_clustered_changes(*old_, 0.02, 2, 12));
    www_ = new fs::path(dir_->path() / "www");
    asset_ = new ut::PublishedAsset(ut::publish_asset(*www_, kNew, *new_, *key_, "beta/"));
    server_ = new ut::UpdateServer(*www_, dir_->path() / "ca.pem");
    publish_manifest(kNew, asset_->signature);
  }
  // Deletes in the reverse order of creation, so the server is gone before the directory it serves
  // from.
  static void TearDownTestSuite() {
    delete server_;
    delete asset_;
    delete www_;
    delete new_;
    delete old_;
    delete key_;
    delete dir_;
    delete sandbox_;
  }

  // Replaces the beta manifest with one linux-x86_64 entry. Without a url the entry points at the
  // published asset; the block map always belongs to that asset, even when a test passes another
  // url or signature.
  static void publish_manifest(const std::string& version, const std::string& signature, const std::string& url = "",
                               const std::string& notes = "Fixes") {
    kel::json::Json entry = {{"url", url.empty() ? server_->url(asset_->path) : url}, {"signature", signature}};
    entry["blockmap"] = {{"url", server_->url(asset_->block_map_path)}, {"sha256", asset_->block_map_sha256}};
    kel::json::Json manifest = {{"version", version}, {"notes", notes}, {"platforms", {{"linux-x86_64", entry}}}};
    ASSERT_TRUE(kel::write_file_atomic(*www_ / "kelvanto/releases/qvm-media/beta/latest.json", kel::json::compact(manifest)));
  }

  // Gives each test its own app, settings, cache and service process, and resets the manifest and
  // request log that an earlier test may have changed. The published asset file is not rewritten
  // here, so a test that alters it must restore it.
  void SetUp() override {
    kel::fw::WindowSpec main;
    main.label = "main";
    main.url = "index.html";
    ASSERT_TRUE(app_.create_window(main));  // the page that hears the progress events
    publish_manifest(kNew, asset_->signature);
    server_->set_fault("");
    server_->take_log();
    auto settings = std::make_shared<UpdateSettings>();
    // This address has no beta part, while publish_manifest writes below beta/. The tests work
    // because the managed channel state leads the check to the beta manifest.
    settings->manifest_address = server_->url("/kelvanto/releases/qvm-media/latest.json");
    settings->public_key = key_->public_key_base64;
    // One patch step below kNew: 140.0.1 counts as newer, while 140.0.0 and 139.9.9 do not.
    settings->current_version = "140.0.0";
    settings->ca_file = server_->ca_file();
    settings->cache_path = case_dir_.path() / "bundle";
    settings->state_dir = sandbox_->state;
    // The cache starts with the old release, so a download can reuse its unchanged blocks.
    ASSERT_TRUE(kel::updater::write_installer_cache(*settings->cache_path, *old_));
    settings_ = settings;
    app_.manage(settings);
    app_.manage(pending_);
    app_.manage(std::make_shared<UpdateChannelState>(sandbox_->state, kTestInstallation));
    server_process_ = sandbox_->start();
    // The app gets a shared_ptr whose deleter does nothing, because server_process_ stays the only
    // owner. An ordinary deleter would free the process object twice.
    app_.manage(std::shared_ptr<kel::service::ServerProcess>(server_process_.get(), [](auto*) {}));
    // Records what would be installed instead of running it. The entry is added before
    // install_error_ is looked at, so a failing install also counts in installed_.
    app_.manage(std::make_shared<Installer>(Installer{[this](const fs::path& file, std::string_view version) -> Status {
      auto bytes = *kel::read_file(file);
      installed_.emplace_back(std::string(version), Bytes(bytes.begin(), bytes.end()));
      if (install_error_) return fail(*install_error_);
      return ok();
    }}));
  }

  Answer call(const std::string& name) { return app_.simulate_invoke("main", "kelvanto://localhost", name, "{}"); }
  // Returns the text of a string rejection. Anything else comes back with a prefix, so a
  // comparison fails and shows the real answer.
  static std::string rejection(const Answer& a) {
    auto j = kel::json::parse(a.json);
    return a.kind == Answer::Kind::Reject && j && j->kind == kel::json::Kind::String ? j->text : "(not a rejection) " + a.json;
  }
  std::vector<kel::json::Json> progress_events() {
    std::vector<kel::json::Json> out;
    for (auto& e : app_.events())
      if (e.event == "update-download-progress") out.push_back(e.payload);
    return out;
  }

  // Shared by all tests of the suite. Changes a test makes below www_ or in sandbox_ outlive it
  // unless it undoes them.
  static kel::service::test::Sandbox* sandbox_;
  static TempDir* dir_;
  static ut::KeyPair* key_;
  static Bytes* old_;
  static Bytes* new_;
  static fs::path* www_;
  static ut::PublishedAsset* asset_;
  static ut::UpdateServer* server_;

  TempDir case_dir_;
  kel::fw::headless::HeadlessApp app_;
  std::shared_ptr<UpdateSettings> settings_;
  // Kept here as well as in the app, so tests can read its snapshot or hold a download guard on
  // the same object the commands use.
  std::shared_ptr<PendingUpdate> pending_ = std::make_shared<PendingUpdate>();
  std::unique_ptr<kel::service::ServerProcess> server_process_;
  std::vector<std::pair<std::string, Bytes>> installed_;
  std::optional<std::string> install_error_;
};
kel::service::test::Sandbox* UpdateFlow::sandbox_ = nullptr;
TempDir* UpdateFlow::dir_ = nullptr;
ut::KeyPair* UpdateFlow::key_ = nullptr;
Bytes* UpdateFlow::old_ = nullptr;
Bytes* UpdateFlow::new_ = nullptr;
fs::path* UpdateFlow::www_ = nullptr;
ut::PublishedAsset* UpdateFlow::asset_ = nullptr;
ut::UpdateServer* UpdateFlow::server_ = nullptr;

// Follows one release from check to install and shows that the bytes are transferred once.
TEST_F(UpdateFlow, CheckDownloadInstall) {
  auto info = call("check_for_update");
  EXPECT_EQ(info.json, R"({"version":"140.0.1","notes":"Fixes"})");

  auto downloaded = call("download_update");
  ASSERT_EQ(downloaded.kind, Answer::Kind::Json) << downloaded.json;
  auto events = progress_events();
  ASSERT_GE(events.size(), 3u);
  const auto size = new_->size();
  // The last event reports the full size, including blocks taken from the cache, so it is no
  // measure of what was transferred; the server's log is.
  EXPECT_EQ(events.back(), (kel::json::Json{{"downloaded", size}, {"total", size}, {"stage", "ready"}}));
  EXPECT_EQ(events[events.size() - 2]["stage"], "verifying");
  // take_log also empties the log, which is why the later count covers only the second
  // download_update.
  const auto fetched = ut::UpdateServer::range_bytes(server_->take_log());
  EXPECT_GT(fetched, 0u);
  // Fetching less than half shows that the block map and the cached old release were used; a full
  // download would reach size.
  EXPECT_LT(fetched, size / 2);
  EXPECT_EQ(pending_->snapshot().ready_version, std::optional<std::string>(kNew));

  // A second download of the same version does nothing and sends nothing.
  const auto before = progress_events().size();
  EXPECT_EQ(call("download_update").json, "null");
  EXPECT_EQ(progress_events().size(), before);
  EXPECT_TRUE(server_->take_log().size() == 1);  // the manifest only

  auto installed = call("install_update");
  EXPECT_EQ(installed.json, "null");
  ASSERT_EQ(installed_.size(), 1u);
  EXPECT_EQ(installed_[0].first, kNew);
  EXPECT_EQ(installed_[0].second, *new_);
  // Installing takes the bytes out of pending_, so no version is ready afterwards.
  EXPECT_FALSE(pending_->snapshot().ready_version);
  EXPECT_EQ(progress_events().size(), before);  // the stored bytes: no transfer
}

TEST_F(UpdateFlow, NothingNewerAndNoNotes) {
  // Equal to the current version, so not an update. The signature still names 140.0.1, yet the
  // answer is about the version: that comparison comes first.
  publish_manifest("140.0.0", asset_->signature);
  EXPECT_EQ(call("check_for_update").json, "null");
  EXPECT_EQ(rejection(call("download_update")), "no update available");
  EXPECT_EQ(rejection(call("install_update")), "no update available");
  publish_manifest("139.9.9", asset_->signature);
  EXPECT_EQ(call("check_for_update").json, "null");
  // Empty notes stay in the answer as an empty string; the key is not left out.
  publish_manifest(kNew, asset_->signature, "", "");
  EXPECT_EQ(call("check_for_update").json, R"({"version":"140.0.1","notes":""})");
}

// Goes through the refusals one by one: wrong path, wrong signed version, wrong signed asset name,
// wrong signed channel, and altered content. installed_ is checked once at the end and covers them
// all.
TEST_F(UpdateFlow, RefusedReleasesInstallNothing) {
  // Wrong edition: a stable path offered by the beta manifest.
  const std::string stable_path = "/kelvanto/releases/qvm-media/v140.0.1-qvm/kelvanto-qvm-media-140.0.1-linux-x64.tar.gz";
  publish_manifest(kNew, asset_->signature, server_->url(stable_path));
  for (const char* command : {"check_for_update", "download_update", "install_update"})
    EXPECT_EQ(rejection(call(command)), "Update belongs to another edition or release channel") << command;

  // A replayed older signature and a tampered asset.
  const fs::path file = *www_ / asset_->path.substr(1);
  // Right key and right file; only the signed comment names the older version. The refusal must
  // therefore come from comparing that comment with the manifest's version.
  const std::string replayed = ut::sign_file(*key_, file, "version:140.0.0");
  ut::sign_file(*key_, file, std::string("version:") + kNew);
  publish_manifest(kNew, replayed);
  EXPECT_EQ(rejection(call("install_update")), "the update signature does not name version 140.0.1");
  // Assets signed with the release key for another edition and for the stable channel, placed at
  // this edition's beta path.
  const struct {
    std::string comment, refusal;
  } foreign[] = {
      {"version:140.0.1 file:kelvanto-qvm-studio-140.0.1-linux-x64.tar.gz channel:beta",
       "the update signature does not name asset kelvanto-qvm-media-140.0.1-linux-x64.tar.gz"},
      {"version:140.0.1 file:kelvanto-qvm-media-140.0.1-linux-x64.tar.gz channel:stable",
       "the update signature does not name channel beta"},
  };
  // Both comments carry the right version, so the check gets past it. The first then fails on the
  // file name; the second has the right file name and fails on the channel.
  for (const auto& f : foreign) {
    publish_manifest(kNew, ut::sign_file(*key_, file, f.comment));
    EXPECT_EQ(rejection(call("install_update")), f.refusal) << f.comment;
  }

  // Without a cache the whole tampered asset is fetched. (With one, a change in a block the
  // cache already holds never reaches the installer: that block is taken from the cache.)
  fs::remove(*settings_->cache_path);
  // The last manifest carried a foreign signature. The good one goes back, so that only the
  // altered content can cause the next refusal.
  publish_manifest(kNew, asset_->signature);
  auto original = *kel::read_file(file);
  auto tampered = original;
  // Flips one bit in the middle and keeps the length, so a size check alone could not notice it.
  tampered[tampered.size() / 2] ^= 0x20;
  ASSERT_TRUE(kel::write_file_atomic(file, tampered));
  auto refused = call("install_update");
  // Restored before the expectations, because later tests are served this same file.
  ASSERT_TRUE(kel::write_file_atomic(file, original));
  EXPECT_EQ(refused.kind, Answer::Kind::Reject);
  EXPECT_NE(rejection(refused).find("signature"), std::string::npos) << refused.json;
  EXPECT_TRUE(installed_.empty());
  // The service still answers after all the refused installs.
  EXPECT_EQ(kel::service::test::health_status(sandbox_->port, sandbox_->token), 200);
}

TEST_F(UpdateFlow, SingleFlightAndClear) {
  {
    // The test holds the guard itself, so the commands meet a running download without any
    // transfer. The version matches no release, which shows that the refusal does not depend on
    // it.
    auto held = pending_->begin_update_download("9.9.9");
    ASSERT_TRUE(held);
    EXPECT_EQ(rejection(call("download_update")), "an update download is already in progress");
    EXPECT_EQ(rejection(call("install_update")), "the update is still downloading; try again shortly");
  }  // the held download ends here
  EXPECT_FALSE(pending_->snapshot().downloading);
  EXPECT_EQ(call("download_update").json, "null");
  EXPECT_FALSE(pending_->snapshot().downloading);
  EXPECT_EQ(call("clear_pending_update").json, "null");
  EXPECT_FALSE(pending_->snapshot().ready_version);
}

TEST_F(UpdateFlow, AFailedInstallationRestartsTheService) {
  install_error_ = "the installer could not start";
  EXPECT_EQ(rejection(call("install_update")), "the installer could not start");
  // The installer was reached once, so the rejection comes from its own error and not from an
  // earlier check.
  ASSERT_EQ(installed_.size(), 1u);
  EXPECT_TRUE(kel::service::test::wait_healthy(sandbox_->port, sandbox_->token));
}

// When the service cannot come back either, the answer names both failures, with the
// sentence's head once whether or not the install's own reason carries it.
TEST_F(UpdateFlow, AFailedInstallationWhoseRestartFailsNamesBoth) {
  // += extends the file name itself, where / would add a path component. The executable therefore
  // only changes its name within its directory.
  const fs::path aside = fs::path(sandbox_->service_bin) += ".aside";
  for (const char* reason : {"the installer could not start", "Update installation failed: the installer could not start"}) {
    SCOPED_TRACE(reason);
    install_error_ = reason;
    // With the executable moved away, the restart after the failed install has nothing to start.
    fs::rename(sandbox_->service_bin, aside);
    const std::string answer = rejection(call("install_update"));
    // Put back before the comparison, so the next round and the later tests find the executable
    // again.
    fs::rename(aside, sandbox_->service_bin);
    EXPECT_EQ(answer, "Update installation failed: the installer could not start. Local service restart failed: " +
                          std::string(kel::service::kServiceExecutableMissing));
  }
  // With the executable back, the same process object can start the service again.
  EXPECT_TRUE(kel::service::restart_local_service(*server_process_));
}

TEST_F(UpdateFlow, ABusyWorkflowStopsTheInstallBeforeAnyRequest) {
  const fs::path workspace = sandbox_->service_home / "kelvanto/local-video";
  // A run manifest with status running is what makes the workflow count as busy.
  sandbox_->write(workspace / "item-1/versions/v1/run_local_1/manifest.json", R"({"status":"running"})");
  auto refused = call("install_update");
  // The sandbox is shared, so a run left behind would make later installs refuse too.
  fs::remove_all(workspace / "item-1");
  EXPECT_NE(rejection(refused).find("WORKFLOW_UPDATE_BUSY"), std::string::npos) << refused.json;
  // SetUp emptied the log, so an empty one here means that not even the manifest was requested.
  EXPECT_TRUE(server_->take_log().empty());
  EXPECT_TRUE(installed_.empty());
}

}  // namespace
}  // namespace kel::updates
