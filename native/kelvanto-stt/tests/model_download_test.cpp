/*
 * Downloads a small made-up model from a local HTTPS server into a fresh folder and checks what is
 * left on disk. The server is shared by the tests, while each test gets its own dictation state,
 * settings and record of progress events. A test puts a file on the server, may set a fault, and
 * runs the download to its end. It then compares the error text, the model, its two markers, the
 * partial file and the state's flags.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "kelvanto/core/fs.hpp"
#include "kelvanto/stt/dictation_state.hpp"
#include "kelvanto/stt/model_download.hpp"
#include "kelvanto/stt/testing/fake_audio_host.hpp"
#include "kelvanto/testing/https_test_server.hpp"
#include "kelvanto/testing/temp_dir.hpp"
#include "support.hpp"

namespace {

using Progress = std::pair<std::uint64_t, std::uint64_t>;

constexpr std::uint64_t kSize = 1300 * 1024;  // three progress steps and a bit
const std::string kPattern = "kelvanto model bytes ";

// The pattern is repeated and cut to size, so equal sizes give equal bytes and a longer body
// begins with the shorter one.
std::string body_of(std::uint64_t size) {
  std::string out;
  while (out.size() < size) out += kPattern;
  out.resize(size);
  return out;
}

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // The high four bits come first, giving two lower-case digits a byte and 64 for SHA-256.
  for (unsigned i = 0; i < len; ++i) out += {kHex[digest[i] >> 4], kHex[digest[i] & 15]};
  return out;
}

// One server for every test: its CA is made once. Its files are written as the tests need them.
struct ModelServer {
  // Must stay declared before `https`, whose construction uses this folder; it is also removed
  // after the server is gone.
  kel::testing::TempDir dir{"kel-model-server"};
  kel::testing::HttpsTestServer https{dir.path(), dir.path() / "ca.pem"};
  // Serves `body` at `path`.
  void file(const std::string& path, const std::string& body) {
    // The leading slash is cut off because joining a folder with an absolute path would drop the
    // folder and write to the root.
    if (!kel::write_file_atomic(dir.path() / path.substr(1), body)) throw std::runtime_error("could not write " + path);
  }
  std::string url(const std::string& path) const { return https.url(path); }
  int hits(const std::string& path) { return kel::testing::HttpsTestServer::hits(https.take_log(), path); }
};

ModelServer& server() {
  // Built at the first call and kept until the program ends. Files and faults therefore outlast a
  // test: a fault that is set must be cleared again, and tests that need different contents use
  // different paths.
  static ModelServer s;
  return s;
}

class ModelDownload : public ::testing::Test {
 protected:
  ModelDownload() {
    state = *kel::stt::new_dictation_state(dir.path() / "models", std::make_shared<kel::stt::testing::FakeAudioHost>(),
                                           [] { return kel::stt::VoiceSupport{}; });
    settings.ca_file = server().https.ca_file();
    // Replaces the real model's digest and size with those of the small body, so that it can pass
    // the checks.
    settings.expected = {sha256_hex(body_of(kSize)), kSize};
    // Far above the pauses of a loaded machine, so only the stall fault (30 s of silence) reads as stalled.
    settings.read_timeout_ms = 4000;
  }
  // An earlier model and its markers, which a failed download must leave alone.
  void earlier_model() {
    std::filesystem::create_directories(state->model_path.parent_path());
    std::ofstream(state->model_path) << "earlier model";
    std::ofstream(state->verified_marker_path) << "earlier marker";
    std::ofstream(state->ready_marker_path) << "ready";
  }
  // Runs one download with this path as its sole source and returns when it has ended. Events are
  // recorded before the test's own hook is called. The hook runs with events_mutex held, so it
  // must not lock that mutex itself.
  kel::Status download(const std::string& path) {
    settings.sources = {server().url(path)};
    return kel::stt::download_voice_model(*state, [&](std::uint64_t a, std::uint64_t b) {
      std::lock_guard<std::mutex> lock(events_mutex);
      events.emplace_back(a, b);
      if (on_progress) on_progress(a);
    }, settings);
  }
  // Expects the state that earlier_model() set up, so that must have been called first. Besides
  // the untouched files, the partial file must be gone and both flags down, or a later download
  // would be refused or cancelled.
  void expect_nothing_installed() {
    EXPECT_EQ(*kel::read_file(state->model_path), "earlier model");
    EXPECT_EQ(*kel::read_file(state->verified_marker_path), "earlier marker");
    EXPECT_TRUE(std::filesystem::exists(state->ready_marker_path));
    EXPECT_FALSE(std::filesystem::exists(kel::stt::partial_model_path(state->model_path)));
    EXPECT_FALSE(state->download_in_progress);
    EXPECT_FALSE(state->cancel_requested);
  }
  // The whole error when the single source fails: the general sentence, the source's address, then
  // the reason.
  std::string from_any(const std::string& path, const std::string& text) {
    return "Could not download the local voice model from any source. " + server().url(path) + ": " + text;
  }

  kel::testing::TempDir dir;
  std::shared_ptr<kel::stt::DictationState> state;
  kel::stt::DownloadSettings settings;
  std::mutex events_mutex;
  std::vector<Progress> events;
  std::function<void(std::uint64_t)> on_progress;
};

TEST_F(ModelDownload, InstallsOverTheEarlierModelWithProgressInSteps) {
  server().file("/good", body_of(kSize));
  earlier_model();
  ASSERT_TRUE(download("/good"));
  EXPECT_EQ(*kel::read_file(state->model_path), body_of(kSize));
  // The marker opens with kModelDigest, although these settings expect the digest of the small
  // body.
  EXPECT_EQ(kel::read_file(state->verified_marker_path)->substr(0, 64), kel::stt::kModelDigest);
  EXPECT_FALSE(std::filesystem::exists(state->ready_marker_path));  // the test must be passed again
  EXPECT_FALSE(std::filesystem::exists(kel::stt::partial_model_path(state->model_path)));
  EXPECT_FALSE(state->download_in_progress);
  // Stops the test here if there are too few events, since the lines below index from the end.
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events.front(), Progress(0, kSize));
  EXPECT_EQ(events[events.size() - 2], Progress(kSize, kSize));
  EXPECT_EQ(events.back(), Progress(kSize, kSize));
  // Skips the last two events, which both report the full size. The one before last closes the
  // remainder and may be a shorter step: after two steps of 524288 bytes, 282624 of the 1331200
  // are left.
  for (std::size_t i = 1; i + 2 < events.size(); ++i) {
    EXPECT_GE(events[i].first - events[i - 1].first, 512u * 1024u);
    EXPECT_EQ(events[i].second, kSize);
  }
}

TEST_F(ModelDownload, FaultsLeaveTheEarlierModelWhole) {
  const std::string good = body_of(kSize);
  std::string other = good;
  // One flipped bit keeps the size right, so the checksum alone can reject this body.
  other[1000] ^= 1;
  server().file("/model", good);
  server().file("/digest", other);
  server().file("/long", body_of(kSize + 10));

  struct Case {
    std::string path;
    std::string fault;    // the server's fault for whole files, if any
    std::string message;  // the whole message, or its start when `prefix`
    bool prefix = false;
  };
  // The sizes in the first message are kSize, 1331200, and one byte less. Where `prefix` is set,
  // the rest of the text comes from the transfer library and is not compared.
  const Case cases[] = {
      {"/model", "one-short", from_any("/model", "The local voice model is incomplete (1331199 of 1331200 bytes).")},
      {"/digest", "", from_any("/digest", "The local voice model failed its checksum. Repair the download in Settings.")},
      {"/long", "", from_any("/long", "The local voice model exceeds its expected size.")},
      {"/missing", "", from_any("/missing", "Could not download the local voice model: The requested URL returned error: 404")},
      {"/model", "redirect-http", from_any("/model", "Could not download the local voice model: "), true},
      {"/_redirect/6/model", "",
       from_any("/_redirect/6/model", "Could not download the local voice model: Maximum (5) redirects followed")},
      {"/model", "stall", from_any("/model", "Could not download the local voice model: Operation too slow"), true},
  };
  for (const Case& c : cases) {
    // Written anew for each case, so every check starts from the same earlier files.
    earlier_model();
    server().https.set_fault(c.fault, "asset");
    auto result = download(c.path);
    // Cleared before the assertion, which leaves the test on failure and would otherwise pass the
    // fault on to later tests through the shared server.
    server().https.set_fault("");
    ASSERT_FALSE(result) << c.path << " " << c.fault;
    if (c.prefix)
      EXPECT_EQ(result.error().substr(0, c.message.size()), c.message) << result.error();
    else
      EXPECT_EQ(result.error(), c.message);
    expect_nothing_installed();
  }
  // Five redirects are followed.
  EXPECT_TRUE(download("/_redirect/5/model"));
}

// The cancel is asked for from inside the progress callback, at the first event of 512 KiB or
// more. With the body at 1300 KiB, much is still to come, and no event may report the full size
// afterwards.
TEST_F(ModelDownload, CancelMidTransferStopsBeforeTheNextRead) {
  server().file("/cancel", body_of(kSize));
  earlier_model();
  on_progress = [&](std::uint64_t downloaded) {
    if (downloaded >= 512 * 1024) kel::stt::request_model_download_cancel(*state);
  };
  EXPECT_EQ(download("/cancel").error(), "Voice model download canceled.");
  expect_nothing_installed();
  for (const auto& e : events) EXPECT_LT(e.first, kSize);
}

// A stalled transfer brings no new data and so no progress event that could notice the cancel; the
// request has to get through while the download is waiting. It comes from a second thread because
// the download blocks this one.
TEST_F(ModelDownload, CancelReachesAStalledTransfer) {
  server().file("/stall-cancel", body_of(kSize));
  server().https.set_fault("stall", "asset");
  earlier_model();
  // Longer than the server's silence, so the stall limit cannot end the transfer first and give
  // its own error instead of the cancel's.
  settings.read_timeout_ms = 60000;
  std::atomic<bool> started{false};
  on_progress = [&](std::uint64_t) { started = true; };
  std::thread canceller([&] {
    // The server stops sending after half the file and holds the connection.
    while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Progress may already be reported at zero bytes, so this pause gives the transfer time to
    // reach the stall.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kel::stt::request_model_download_cancel(*state);
  });
  auto result = download("/stall-cancel");
  canceller.join();
  server().https.set_fault("");
  EXPECT_EQ(result.error(), "Voice model download canceled.");
  expect_nothing_installed();
}

// A recorded verification is enough to skip the transfer: success, no request to the server and no
// progress events. The file has kModelBytes bytes, not the kSize of these settings.
TEST_F(ModelDownload, VerifiedModelIsNotFetchedAgain) {
  std::filesystem::create_directories(state->model_path.parent_path());
  stt_test::make_sized_file(state->model_path, kel::stt::kModelBytes);
  ASSERT_TRUE(kel::stt::record_voice_model_verification(state->model_path, state->verified_marker_path));
  server().file("/unused", body_of(kSize));
  EXPECT_TRUE(download("/unused"));
  EXPECT_EQ(server().hits("/unused"), 0);
  EXPECT_TRUE(events.empty());
}

// The flag is set by hand to stand for another download. The refused call must leave it set,
// because clearing it would let a third download start beside the first.
TEST_F(ModelDownload, OneDownloadAtATimeAndAnEarlierCancelIsForgotten) {
  state->download_in_progress = true;
  EXPECT_EQ(download("/good").error(), "The local voice model is already downloading.");
  EXPECT_TRUE(state->download_in_progress);
  EXPECT_TRUE(events.empty());
  state->download_in_progress = false;

  server().file("/fresh", body_of(kSize));
  // With no download running, this request has nothing to stop and must not carry over to the next
  // one.
  kel::stt::request_model_download_cancel(*state);
  EXPECT_TRUE(download("/fresh"));
}

TEST_F(ModelDownload, PlainHttpSourceIsRefusedAndAnOldPartialFileIsNeverContinued) {
  earlier_model();
  std::ofstream(kel::stt::partial_model_path(state->model_path)) << "left by a crash";
  settings.sources = {"http://127.0.0.1:9/model"};
  auto result = kel::stt::download_voice_model(*state, [](std::uint64_t, std::uint64_t) {}, settings);
  ASSERT_FALSE(result);
  // rfind with position 0 matches at the start alone, so this compares the beginning of the
  // message and leaves the library's wording open.
  EXPECT_EQ(result.error().rfind("Could not download the local voice model from any source. http://127.0.0.1:9/model: "
                                 "Could not download the local voice model: ", 0), 0u) << result.error();
  expect_nothing_installed();

  server().file("/after-crash", body_of(kSize));
  std::ofstream(kel::stt::partial_model_path(state->model_path)) << "left by a crash";
  ASSERT_TRUE(download("/after-crash"));
  // Had the old partial file been continued, the model would begin with its text and differ from
  // the served body.
  EXPECT_EQ(*kel::read_file(state->model_path), body_of(kSize));
}

// A folder stands where the partial file should go, so opening it for writing fails. Such a local
// failure would meet any other source too, so the download ends with its own message, without the
// one about all sources.
TEST_F(ModelDownload, UnwritableFolderEndsWithoutTryingFurtherSources) {
  std::filesystem::create_directories(kel::stt::partial_model_path(state->model_path));  // the partial file cannot be made
  server().file("/blocked", body_of(kSize));
  // The same address twice: a second attempt would show up as a second hit.
  settings.sources = {server().url("/blocked"), server().url("/blocked")};
  server().https.take_log();
  auto result = kel::stt::download_voice_model(*state, [](std::uint64_t, std::uint64_t) {}, settings);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().rfind("Could not save the local voice model: Is a directory (os error 21)", 0), 0u)
      << result.error();
  EXPECT_EQ(server().hits("/blocked"), 1);
}

}  // namespace
