// The export commands as the page calls them: the real guard and dispatcher on the headless
// backend, its scripted save dialog, real files, and the stand-in service as a real process.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

#include "../../service/tests/support.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/jobs.hpp"
#include "desktop/platform_services.hpp"
#include "exports/exports.hpp"
#include "exports/knowledge_export.hpp"
#include "exports/media_artifact.hpp"
#include "exports/result_saving.hpp"
#include "kelvanto/core/fs.hpp"
#include "kelvanto/framework/headless.hpp"

namespace kel::exports {
namespace {

namespace fs = std::filesystem;
using kel::json::Json;
using kel::service::ServerProcess;
using kel::service::test::Sandbox;

// One id serves every artifact test: the tables rewrite its description between reads. It has the
// form the asset route takes, where a short id such as "x" is refused.
const std::string kAssetUuid = "123e4567-e89b-12d3-a456-426614174000";

// A rejection carries its sentence as a JSON string, so it is parsed to plain text first. An
// answer that resolved comes back with a "(resolved) " prefix, which matches no expected sentence
// and shows its JSON in the failure message.
std::string rejection(const fw::Answer& a) {
  return a.kind == fw::Answer::Kind::Reject ? Json::parse(a.json).get<std::string>() : "(resolved) " + a.json;
}

// Builds the number list a page would send. Reading through unsigned char keeps bytes from 0x80 up
// in the range 128 to 255, where a signed char could give negative numbers; "abc" becomes
// [97,98,99].
std::string array_of(std::string_view bytes) {
  Json list = Json::array();
  for (unsigned char c : bytes) list.push_back(int(c));
  return list.dump();
}

// Artifact answers and what the reader makes of them, with the page's limit.
struct ArtifactCase {
  std::string description;
  // Empty means that the caller sends no limit, which is not the same as a limit of 0.
  std::optional<std::uint64_t> max;
  // Either "ok" or the exact failure sentence.
  std::string want;
};

// The rows pin the edges. A limit is inclusive: 1000 bytes pass under 1000, 1001 do not. With no
// limit given, 536870913 bytes, one over 512 MiB, are too many, even if that length is only
// declared. Eleven bytes are too few and twelve are enough. An empty file under a limit of 0 gets
// the general sentence, not the size one. A body longer than its declared length passes, a shorter
// one fails.
std::vector<ArtifactCase> artifact_cases() {
  const std::string general(kCouldNotLoadVideo), size(kSizeLimitExceeded);
  return {
      {R"({"size": 1000})", 1000, "ok"},
      {R"({"size": 1001})", 1000, size},
      {R"({"size": 1001, "declared": "none"})", 1000, size},
      {R"({"size": 1000, "declared": "none"})", 1000, "ok"},
      {R"({"size": 536870913})", {}, size},
      {R"({"size": 64, "declared": 536870913})", {}, size},
      {R"({"size": 10})", 0, size},
      {R"({"size": 0})", 0, general},
      {R"({"size": 11})", {}, general},
      {R"({"size": 12})", {}, "ok"},
      {R"({"size": 100, "ftyp": false})", {}, general},
      {R"({"size": 100, "content_type": "video/mp4; codecs=avc1"})", {}, general},
      {R"({"size": 100, "content_type": "VIDEO/MP4"})", {}, general},
      {R"({"size": 100, "content_type": "application/octet-stream"})", {}, general},
      {R"({"size": 200, "declared": 100})", {}, "ok"},
      {R"({"size": 100, "declared": 200})", {}, general},
  };
}

// What reaches the page's carrier; it may refuse to open or fail after some bytes.
class RecordingSink : public fw::RawSink {
 public:
  bool accept = true;
  // The largest total that write() takes; the default never refuses.
  std::size_t fail_after = SIZE_MAX;
  // Stays empty unless open() accepted, so a test can tell "never opened" from "opened with length
  // 0".
  std::optional<std::uint64_t> opened;
  Bytes got;
  bool open(std::uint64_t length) override {
    if (!accept) return false;
    opened = length;
    return true;
  }
  bool write(const std::uint8_t* data, std::size_t size) override {
    // Checked before anything is stored, so a refused slice leaves the bytes so far untouched and
    // the total never passes fail_after.
    if (got.size() + size > fail_after) return false;
    got.insert(got.end(), data, data + size);
    return true;
  }
};

// One stand-in for the whole suite: starting it installs the packaged workflow.
class ExportCommands : public ::testing::Test {
 protected:
  // Runs once for the suite, so tests share the service and whatever they write into its home.
  // Waiting for health here keeps the first test from calling a service that is still starting.
  static void SetUpTestSuite() {
    box_ = new Sandbox();
    // Ownership moves into a shared_ptr because each test's app registers the same process as
    // managed state.
    server_ = std::shared_ptr<ServerProcess>(box_->start().release());
    ASSERT_TRUE(kel::service::test::wait_healthy(box_->port, box_->token));
  }
  static void TearDownTestSuite() {
    (void)kel::service::stop_local_service(*server_);
    // The sandbox goes last: the process was started from it and has to be stopped and released
    // first.
    server_.reset();
    delete box_;
  }
  // Each test has its own app, so the state that commands look up is registered again each time;
  // only the service carries over. The data home is pointed into the test's temporary folder,
  // which is where KnowledgeOriginals looks for the opened copies.
  void SetUp() override {
    app_.manage(server_);
    app_.manage(exports_);
    opener_ = std::make_shared<platform::FakeOpener>();
    // Only the opener is supplied; the other two platform services stay null, so a test here
    // cannot use a command that needs them.
    app_.manage(std::make_shared<desktop::DesktopPlatform>(desktop::DesktopPlatform{nullptr, nullptr, opener_}));
    ::setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);
  }

  // Static because it runs in the initializer of app_, while the fixture is still being
  // constructed.
  static fw::Builder builder() {
    fw::Builder b;
    // The identifier also becomes a folder name below the data home, and KnowledgeOriginals spells
    // it out in its expected path.
    b.config.identifier = "com.kelvanto.desktop.exports";
    // Calls go through the guard, so a label other than "main" is refused before any command body;
    // OnlyTheMainWindowMayCall swaps this handler to reach the bodies.
    b.invoke_handler = kel::bridge::invoke_guard;
    return b;
  }
  fw::Answer call(const std::string& name, const std::string& args, const std::string& label = "main") {
    return app_.simulate_invoke(label, "kelvanto://localhost", name, args);
  }
  fs::path root() const { return dir_.path(); }
  // Queues the answer to one save dialog, so it has to come before the call that asks. A dialog
  // with nothing queued counts as cancelled, which is how the tests below cancel.
  void answer_dialog(const fs::path& path) { app_.queue_dialog_answer(std::vector<std::string>{path.string()}); }
  // Writes the description file for this id in the service's home. Writing the same id again
  // changes what the next read gets, and the table loops depend on that.
  void describe_artifact(const std::string& id, const std::string& json) {
    box_->write(box_->service_home / "artifacts" / (id + ".json"), json);
  }
  // The extra text is pasted in front of the closing brace as it is, so it must be empty or start
  // with a comma, as in ,"maxBytes":1000.
  fw::Answer read_artifact(const std::string& id, const std::string& extra = "") {
    return call("read_video_artifact", R"({"path":"/v1/drama/assets/)" + id + R"(","identity":"")" + extra + "}");
  }

  static inline Sandbox* box_ = nullptr;
  static inline std::shared_ptr<ServerProcess> server_;
  kel::testing::TempDir dir_{"kel-export-cmd"};
  // Declared after dir_ and so destroyed before it: the temporary folder outlives the app that
  // works in it.
  fw::headless::HeadlessApp app_{builder()};
  std::shared_ptr<VideoExports> exports_ = std::make_shared<VideoExports>();
  std::shared_ptr<platform::FakeOpener> opener_;
};

// Follows one receipt through begin, append and finish. The receipt is what ties the three calls
// to one export, and the slices land in call order, "abc" and then "de".
TEST_F(ExportCommands, VideoExportThroughTheDialog) {
  answer_dialog(root() / "news.zip");
  // The answer is the receipt as a JSON string, not the chosen path; the path is only told by
  // finish.
  auto begun = call("begin_video_export", R"({"name":"news.zip"})");
  ASSERT_EQ(begun.kind, fw::Answer::Kind::Json) << begun.json;
  const std::string receipt = Json::parse(begun.json).get<std::string>();
  auto options = app_.dialog_options();
  ASSERT_EQ(options.size(), 1u);
  EXPECT_EQ(options[0].owner, "main");
  EXPECT_EQ(options[0].default_name, "news.zip");
  ASSERT_EQ(options[0].filters.size(), 1u);
  EXPECT_EQ(options[0].filters[0].name, "zip");
  EXPECT_EQ(options[0].filters[0].extensions, std::vector<std::string>{"zip"});

  // A JSON array of numbers and a typed array beside the object are the same bytes.
  EXPECT_EQ(call("append_video_export", R"({"receipt":")" + receipt + R"(","bytes":)" + array_of("abc") + "}").json, "null");
  // Here the JSON holds the receipt alone; the bytes travel beside it under the name of the
  // missing argument.
  auto typed = app_.simulate_invoke_with_bytes("main", "kelvanto://localhost", "append_video_export",
                                               R"({"receipt":")" + receipt + R"("})", {{"bytes", {'d', 'e'}}});
  EXPECT_EQ(typed.json, "null");
  auto finished = call("finish_video_export", R"({"receipt":")" + receipt + R"("})");
  EXPECT_EQ(finished.json, Json((root() / "news.zip").string()).dump());
  EXPECT_EQ(kel::read_file(root() / "news.zip").value(), "abcde");
  // A ZIP export is saved but never opened again.
  EXPECT_EQ(rejection(call("open_saved_video", R"({"path":)" + Json((root() / "news.zip").string()).dump() + R"(,"folder":true})")),
            kCouldNotSaveVideo);

  // Cancelled: null and nothing on disk.
  EXPECT_EQ(call("begin_video_export", R"({"name":"clip.mp4"})").json, "null");
  // The dialog was shown although it was cancelled, and its filter follows the extension of the
  // offered name: mp4 here, zip above.
  EXPECT_EQ(app_.dialog_options().back().filters[0].name, "mp4");
}

// Opening works on a path that an earlier finish has saved, so the test first makes a whole export
// and uses the path it answered.
TEST_F(ExportCommands, SavedVideosOpenWithTheDefaultHandler) {
  answer_dialog(root() / "clip.mp4");
  const std::string receipt = Json::parse(call("begin_video_export", R"({"name":"clip.mp4"})").json).get<std::string>();
  call("append_video_export", R"({"receipt":")" + receipt + R"(","bytes":[1,2,3]})");
  const std::string path = Json::parse(call("finish_video_export", R"({"receipt":")" + receipt + R"("})").json).get<std::string>();
  EXPECT_EQ(call("open_saved_video", R"({"path":)" + Json(path).dump() + R"(,"folder":false})").json, "null");
  EXPECT_EQ(call("open_saved_video", R"({"path":)" + Json(path).dump() + R"(,"folder":true})").json, "null");
  // With folder false the file itself is opened, with folder true the directory holding it. Both
  // reach the opener in canonical form, so the expected paths are made canonical too, in case the
  // temporary folder lies behind a symbolic link.
  EXPECT_EQ(opener_->opened(), (std::vector<std::string>{fs::canonical(path).string(), fs::canonical(root()).string()}));
  opener_->fail_with("no handler");
  EXPECT_EQ(rejection(call("open_saved_video", R"({"path":)" + Json(path).dump() + R"(,"folder":false})")),
            kCouldNotOpenSavedVideo);

  // A job that throws (out of memory, say) still answers, with the command's failure sentence.
  struct ThrowingOpener final : platform::Opener {
    Status open(const std::string&) override { throw std::bad_alloc(); }
  };
  // Replaces the opener inside the app's managed state. The app belongs to this test alone, so
  // later tests get the fake opener back.
  app_.state<desktop::DesktopPlatform>()->opener = std::make_shared<ThrowingOpener>();
  EXPECT_EQ(rejection(call("open_saved_video", R"({"path":)" + Json(path).dump() + R"(,"folder":false})")),
            kCouldNotOpenSavedVideo);
}

// Every media result the page saves and then offers to open does open, file and folder; what a
// save wrote under another kind of name (a data export, a name changed to a program) does not.
TEST_F(ExportCommands, SavedMediaResultsOpenWithTheDefaultHandler) {
  // The path goes through Json so that its quotes and escapes are right whatever the temporary
  // folder is called.
  const auto open = [&](const fs::path& path, bool folder) {
    return call("open_saved_video", R"({"path":)" + Json(path.string()).dump() + R"(,"folder":)" + (folder ? "true" : "false") + "}");
  };
  for (const char* name : {"poster.png", "still.jpg", "photo.jpeg", "frame.webp", "loop.gif", "voice.wav", "narration.mp3", "clip.mp4"}) {
    SCOPED_TRACE(name);
    answer_dialog(root() / name);
    ASSERT_EQ(call("save_media_result", R"({"name":)" + Json(name).dump() + R"(,"bytes":[1,2]})").json, Json((root() / name).string()).dump());
    // The opener's list grows over the whole loop, so each name is checked from the count before
    // its own two calls.
    const auto before = opener_->opened().size();
    EXPECT_EQ(open(root() / name, false).json, "null");
    EXPECT_EQ(open(root() / name, true).json, "null");
    // Stops the test here on a wrong count, since the next two lines index into the list.
    ASSERT_EQ(opener_->opened().size(), before + 2);
    EXPECT_EQ(opener_->opened()[before], fs::canonical(root() / name).string());
    EXPECT_EQ(opener_->opened()[before + 1], fs::canonical(root()).string());
  }
  answer_dialog(root() / "export.json");
  ASSERT_EQ(call("save_media_result", R"({"name":"export.json","bytes":[123,125]})").json, Json((root() / "export.json").string()).dump());
  answer_dialog(root() / "poster.exe");
  // The offered name is poster.png, but the dialog answers poster.exe. The save itself succeeds;
  // opening is then decided by the name really written, not the one offered.
  ASSERT_EQ(call("save_media_result", R"({"name":"poster.png","bytes":[1]})").json, Json((root() / "poster.exe").string()).dump());
  // Counted after the saves and compared at the end, which shows that no refused call got as far
  // as the opener.
  const auto before = opener_->opened().size();
  for (const char* name : {"export.json", "poster.exe"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(rejection(open(root() / name, false)), kCouldNotSaveVideo);
    EXPECT_EQ(rejection(open(root() / name, true)), kCouldNotSaveVideo);
  }
  // A cancelled save records nothing; a file of the same name written by someone else stays closed.
  std::ofstream(root() / "other.png") << "x";
  EXPECT_EQ(call("save_media_result", R"({"name":"other.png","bytes":[1]})").json, "null");
  EXPECT_EQ(rejection(open(root() / "other.png", false)), kCouldNotSaveVideo);
  EXPECT_EQ(opener_->opened().size(), before);
}

// A save, begin or finish job that throws (out of memory, say) still answers the page, with
// its command's failure sentence, and saves nothing.
TEST_F(ExportCommands, AJobThatThrowsAnswersWithItsCommandsSentence) {
  // An export begun through the dialog, with one slice written.
  auto begun = [this](const std::string& name) {
    // The dialog answer must be queued before begin asks. The append is checked as well, so a
    // failure seen later belongs to the call under test and not to this preparation.
    answer_dialog(root() / name);
    std::string receipt =
        Json::parse(call("begin_video_export", R"({"name":")" + name + R"("})").json).get<std::string>();
    EXPECT_EQ(call("append_video_export", R"({"receipt":")" + receipt + R"(","bytes":[1,2,3]})").json, "null");
    return receipt;
  };
  // A call through the save dialog whose job throws where it starts.
  auto through_dialog = [this](const std::string& command, const std::string& name, const std::string& more) {
    answer_dialog(root() / name);
    // Armed right before the call, because the next guarded job, whichever command starts it, is
    // the one that throws.
    kel::bridge::fail_next_guarded_job();
    // The extra arguments are pasted in raw and must start with a comma, or be empty as for begin.
    return call(command, R"({"name":")" + name + '"' + more + "}");
  };
  struct Case {
    std::string file;
    // Held as a function so that nothing runs while the table is built. Each row queues its own
    // dialog answer and arms its own failure, and those must not mix with another row's.
    std::function<fw::Answer()> call;  // makes the job throw and calls its command
    std::string_view want;
  };
  const Case cases[] = {
      {"begin.mp4", [&] { return through_dialog("begin_video_export", "begin.mp4", ""); }, kCouldNotSaveVideo},
      {"finish.mp4",
       [&] {
         // The export is begun before the failure is armed; otherwise begin would use it up and
         // finish would run normally.
         const std::string receipt = begun("finish.mp4");
         kel::bridge::fail_next_guarded_job();
         return call("finish_video_export", R"({"receipt":")" + receipt + R"("})");
       },
       kCouldNotSaveVideo},
      {"a.png", [&] { return through_dialog("save_media_result", "a.png", R"(,"bytes":[1])"); },
       kMediaResult.save_failed_sentence},
      {"a.pdf", [&] { return through_dialog("save_contract_file", "a.pdf", R"(,"bytes":[37,80])"); },
       kContractFile.save_failed_sentence},
      {"a.txt", [&] { return through_dialog("save_transcript", "a.txt", R"(,"text":"x")"); },
       kTranscript.save_failed_sentence},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rejection(c.call()), c.want) << c.file;
    // Holds for finish.mp4 too, where three bytes had already been appended: a failed finish
    // leaves no file under the chosen name.
    EXPECT_FALSE(fs::exists(root() / c.file)) << c.file;
  }
  // The failures leave the commands working.
  const std::string receipt = begun("after.mp4");
  // A full export right after the failures shows that an armed failure strikes once and that an
  // earlier failed export does not block a new one.
  EXPECT_EQ(call("finish_video_export", R"({"receipt":")" + receipt + R"("})").json,
            Json((root() / "after.mp4").string()).dump());
}

// Every row has well-formed arguments, so that a refusal comes from the window label and not from
// decoding.
TEST_F(ExportCommands, OnlyTheMainWindowMayCall) {
  struct Case {
    std::string name, args, want;
  };
  const Case cases[] = {
      {"begin_video_export", R"({"name":"a.mp4"})", std::string(kCouldNotSaveVideo)},
      {"append_video_export", R"({"receipt":"r","bytes":[1]})", std::string(kCouldNotSaveVideo)},
      {"finish_video_export", R"({"receipt":"r"})", std::string(kCouldNotSaveVideo)},
      {"abort_video_export", R"({"receipt":"r"})", std::string(kCouldNotSaveVideo)},
      {"open_saved_video", R"({"path":"/x.mp4","folder":false})", std::string(kCouldNotSaveVideo)},
      {"read_video_artifact", R"({"path":"/v1/drama/assets/)" + kAssetUuid + R"(","identity":""})", std::string(kCouldNotLoadVideo)},
      {"export_knowledge_original", R"({"kind":"personal","id":"a","name":"a.pdf","identity":"","open":true})",
       std::string(kKnowledgeMainOnly)},
      {"save_media_result", R"({"name":"a.png","bytes":[]})", "Media export requires the main window."},
      {"save_contract_file", R"({"name":"a.pdf","bytes":[1]})", "Contract export requires the main window."},
      {"save_transcript", R"({"name":"a.txt","text":""})", "Transcript export requires the main window."},
  };
  // The guard refuses other views first; behind it, each body refuses any label but "main".
  fw::Builder unguarded = builder();
  // The dispatcher without the guard, so that a foreign label gets through to the command bodies
  // and their own check is what answers.
  unguarded.invoke_handler = kel::bridge::dispatch_command;
  fw::headless::HeadlessApp bare(std::move(unguarded));
  // The second app starts with no managed state; it shares the service and the exports with the
  // first.
  bare.manage(server_);
  bare.manage(exports_);
  for (const auto& c : cases) {
    // The guard has one sentence for every command, while the bodies behind it answer with their
    // own.
    EXPECT_EQ(rejection(call(c.name, c.args, "contract-portal")), "Remote pages cannot invoke Kelvanto commands");
    EXPECT_EQ(rejection(bare.simulate_invoke("other", "kelvanto://localhost", c.name, c.args)), c.want) << c.name;
  }
  // With no dialog recorded in either app, the label is checked before the user is asked anything.
  EXPECT_TRUE(app_.dialog_requests().empty());
  EXPECT_TRUE(bare.dialog_requests().empty());
}

// Reads through the command, where the whole file comes back as bytes in the answer; the next test
// runs the same table against the streaming path.
TEST_F(ExportCommands, ArtifactsAreCheckedBeforeTheyReachThePage) {
  describe_artifact(kAssetUuid, R"({"size": 3145728})");
  auto read = read_artifact(kAssetUuid);
  ASSERT_EQ(read.kind, fw::Answer::Kind::Bytes) << read.json;
  ASSERT_EQ(read.bytes.size(), 3'145'728u);
  // An MP4 file carries this box type in bytes 4 to 7, after a four-byte length. A row with
  // "ftyp": false is refused.
  EXPECT_EQ(std::string(read.bytes.begin() + 4, read.bytes.begin() + 8), "ftyp");
  EXPECT_EQ(read.bytes[1'000'000], std::uint8_t((1'000'000ull * 7 + (1'000'000ull >> 13)) & 0xFF));

  for (const auto& c : artifact_cases()) {
    describe_artifact(kAssetUuid, c.description);
    // Without a limit the argument is left out altogether instead of being sent as null or 0.
    auto a = read_artifact(kAssetUuid, c.max ? R"(,"maxBytes":)" + std::to_string(*c.max) : "");
    EXPECT_EQ(a.kind == fw::Answer::Kind::Bytes ? "ok" : rejection(a), c.want) << c.description;
  }
  // Not fitting a route: refused without a request.
  EXPECT_EQ(rejection(call("read_video_artifact", R"({"path":"/v1/drama/assets/x","identity":""})")), kCouldNotLoadVideo);
  // A negative or fractional limit is the bridge's argument error.
  EXPECT_NE(rejection(read_artifact(kAssetUuid, R"(,"maxBytes":-1)")).find("invalid args `maxBytes`"), std::string::npos);
  EXPECT_NE(rejection(read_artifact(kAssetUuid, R"(,"maxBytes":1.5)")).find("invalid args `maxBytes`"), std::string::npos);
}

TEST_F(ExportCommands, ArtifactsStreamToTheCarrierUnderTheSameChecks) {
  const std::string path = "/v1/drama/assets/" + kAssetUuid;
  for (const auto& c : artifact_cases()) {
    describe_artifact(kAssetUuid, c.description);
    RecordingSink sink;
    // Calls the reader directly, since the sink is a parameter of the function and not an argument
    // of the page's call.
    auto read = read_video_artifact(*server_, path, "", c.max, &sink);
    EXPECT_EQ(read ? "ok" : read.error(), c.want) << c.description;
    // After a refusal there is no result to look into, and the sink's state is not part of what is
    // promised here.
    if (!read) continue;
    // Only a declared length streams, and then every byte of it went to the carrier.
    EXPECT_EQ(read->streamed, c.description.find("none") == std::string::npos) << c.description;
    if (read->streamed) {
      // Compares with the length announced at open, so the carrier gets exactly what it was told
      // to expect, also in the row whose real size of 200 is more than the 100 declared.
      EXPECT_EQ(sink.got.size(), sink.opened.value_or(0)) << c.description;
    }
  }

  describe_artifact(kAssetUuid, R"({"size": 3145728})");
  // No sink is passed, so the whole file is held in memory; this copy is the reference for the
  // streamed and the fallback read.
  auto held = read_video_artifact(*server_, path, "", std::nullopt);
  ASSERT_TRUE(held);
  RecordingSink sink;
  auto streamed = read_video_artifact(*server_, path, "", std::nullopt, &sink);
  ASSERT_TRUE(streamed);
  EXPECT_TRUE(streamed->streamed);
  // Comparing the optional with a number checks two things: that the sink was opened and that it
  // was told the full length.
  EXPECT_EQ(sink.opened, 3'145'728u);
  EXPECT_TRUE(sink.got == held->bytes);
  // The program keeps only the opening, for its check.
  EXPECT_EQ(streamed->bytes.size(), kStreamHeadBytes);

  // A carrier that does not open: the bytes are held as before.
  RecordingSink closed;
  closed.accept = false;
  auto fallback = read_video_artifact(*server_, path, "", std::nullopt, &closed);
  ASSERT_TRUE(fallback);
  EXPECT_FALSE(fallback->streamed);
  EXPECT_TRUE(fallback->bytes == held->bytes);
  // The page went away halfway: the read fails, it is not reported whole.
  RecordingSink gone;
  // The sink opens and then refuses once the total would pass 1000000 of the 3145728 bytes. Unlike
  // a sink that never opened, it cannot be replaced by holding the bytes, since some have already
  // gone out.
  gone.fail_after = 1'000'000;
  auto broken = read_video_artifact(*server_, path, "", std::nullopt, &gone);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), kCouldNotLoadVideo);
}

TEST_F(ExportCommands, TheTokenGoesOnlyToOurOwnService) {
  // Another program holds a port: the record says our service is there, but it is not.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still zero here, so the system picks a free one; getsockname then reads it back
  // into the same struct for the record below.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // A listening socket lets the kernel complete connections before anyone accepts them, so an
  // attempt to reach this port would stay in the queue and be found at the end.
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  // Everything in the record but the port is the real service's, token included. If the record
  // were believed, the real token would go to the listener.
  ServerProcess impostor(box_->service_bin, box_->log, box_->token, ntohs(address.sin_port), {});
  EXPECT_EQ(read_video_artifact(impostor, "/v1/drama/assets/" + kAssetUuid, "", std::nullopt).error(), kCouldNotLoadVideo);
  EXPECT_EQ(fetch_knowledge_original(impostor, "personal", "sample", "").error(), kKnowledgeUnreachable);
  // Nothing was sent: no connection is waiting.
  ::fcntl(listener, F_SETFL, O_NONBLOCK);
  // The socket was made non-blocking first: with an empty queue accept then fails at once, where a
  // blocking one would wait forever.
  EXPECT_LT(::accept(listener, nullptr, nullptr), 0);
  ::close(listener);
}

TEST_F(ExportCommands, KnowledgeOriginals) {
  box_->write(box_->service_home / "knowledge" / "personal" / "doc-1" / "notes.md", "# notes\n");
  const std::string open = R"({"kind":"personal","id":"doc-1","name":"笔记.md","identity":"u%40x","open":true})";
  ASSERT_EQ(call("export_knowledge_original", open).json, "null");
  ASSERT_EQ(call("export_knowledge_original", open).json, "null");
  auto opened = opener_->opened();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_NE(opened[0], opened[1]);  // two copies in two folders
  for (const auto& copy : opened) {
    EXPECT_EQ(kel::read_file(copy).value(), "# notes\n");
    // Going up twice drops the file name and the folder made for that one copy; what remains is
    // fixed by the data home from SetUp and the identifier from builder().
    EXPECT_EQ(fs::path(copy).parent_path().parent_path(), root() / "data" / "com.kelvanto.desktop.exports" / "knowledge-open");
  }
  opener_->fail_with("no application");
  EXPECT_EQ(rejection(call("export_knowledge_original", open)), kKnowledgeOpenFailed);

  // Saved through the dialog over an existing file; cancelled sends nothing.
  std::ofstream(root() / "saved.md") << "old";
  answer_dialog(root() / "saved.md");
  EXPECT_EQ(call("export_knowledge_original",
                 R"({"kind":"personal","id":"doc-1","name":"notes.md","identity":"","open":false})").json, "null");
  EXPECT_EQ(kel::read_file(root() / "saved.md").value(), "# notes\n");
  // This dialog offers no type filter, unlike those for videos, media and contracts.
  EXPECT_EQ(app_.dialog_options().back().filters.size(), 0u);
  // No dialog answer is queued, so the unknown id goes unnoticed and the answer is null. The same
  // call with an answer is rejected below, which shows that the dialog comes before the request.
  EXPECT_EQ(call("export_knowledge_original",
                 R"({"kind":"personal","id":"missing","name":"x.md","identity":"","open":false})").json, "null");
  answer_dialog(root() / "x.md");
  EXPECT_EQ(rejection(call("export_knowledge_original",
                           R"({"kind":"personal","id":"missing","name":"x.md","identity":"","open":false})")),
            kKnowledgeStatus);
  // The chosen path was new, and a failed fetch must not leave an empty or partial file there.
  EXPECT_FALSE(fs::exists(root() / "x.md"));
  // The kind is refused with a sentence of its own, although a document with this id exists under
  // "personal".
  EXPECT_EQ(rejection(call("export_knowledge_original",
                           R"({"kind":"shared","id":"doc-1","name":"x.md","identity":"","open":true})")),
            kKnowledgeInvalid);
}

// The three save commands share the dialog but answer differently: a media save gives the path or
// null, the contract and transcript saves give true or false.
TEST_F(ExportCommands, SavingResults) {
  answer_dialog(root() / "photo.jpg");
  // The answer is the path picked in the dialog, photo.jpg, not the name that was offered.
  EXPECT_EQ(call("save_media_result", R"({"name":"photo.jpeg","bytes":[255,216]})").json,
            Json((root() / "photo.jpg").string()).dump());
  EXPECT_EQ(app_.dialog_options().back().default_name, "photo.jpeg");
  // A .jpeg name is offered under the filter named "jpg".
  EXPECT_EQ(app_.dialog_options().back().filters[0].name, "jpg");
  EXPECT_EQ(app_.dialog_options().back().owner, "main");
  EXPECT_EQ(kel::read_file(root() / "photo.jpg").value(), "\xFF\xD8");

  answer_dialog(root() / "Report.PDF");
  EXPECT_EQ(call("save_contract_file", R"({"name":"Report.PDF","bytes":[37,80]})").json, "true");
  // The filter is lower case although the name ends in .PDF. Media names are stricter: Photo.PNG
  // is refused further down.
  EXPECT_EQ(app_.dialog_options().back().filters[0].extensions, std::vector<std::string>{"pdf"});

  answer_dialog(root() / "empty.txt");
  EXPECT_EQ(call("save_transcript", R"({"name":"empty.txt","text":""})").json, "true");
  // The transcript dialog is asked for without an owner window, where the media dialog belongs to
  // "main".
  EXPECT_EQ(app_.dialog_options().back().owner, "");
  EXPECT_EQ(kel::read_file(root() / "empty.txt").value(), "");
  // U+0000 is a character of a transcript like any other: written as it is.
  answer_dialog(root() / "nul.txt");
  EXPECT_EQ(call("save_transcript", R"({"name":"nul.txt","text":"a\u0000b"})").json, "true");
  // The length is given because a plain literal would end at the NUL and compare only "a".
  EXPECT_EQ(kel::read_file(root() / "nul.txt").value(), std::string("a\0b", 3));
  // A name never holds one.
  EXPECT_NE(rejection(call("save_transcript", R"({"name":"n\u0000.txt","text":"x"})")).find("NUL"), std::string::npos);

  // Cancelled dialogs.
  EXPECT_EQ(call("save_media_result", R"({"name":"a.png","bytes":[1]})").json, "null");
  EXPECT_EQ(call("save_contract_file", R"({"name":"a.pdf","bytes":[1]})").json, "false");
  EXPECT_EQ(call("save_transcript", R"({"name":"a.txt","text":"x"})").json, "false");
  // Refused before any dialog.
  const auto asked = app_.dialog_requests().size();
  EXPECT_EQ(rejection(call("save_media_result", R"({"name":"Photo.PNG","bytes":[1]})")), "Invalid media filename.");
  EXPECT_EQ(app_.dialog_requests().size(), asked);
  // A folder that cannot take the file: the old file stays whole.
  fs::create_directory(root() / "locked");
  std::ofstream(root() / "locked" / "t.txt") << "the old transcript";
  // The last check needs a folder that refuses writes. Where the flag cannot be set, the test is
  // reported as skipped from here on, after all the checks above have run.
  if (!kel::service::test::set_immutable(root() / "locked", true)) GTEST_SKIP() << "no immutable flag here";
  answer_dialog(root() / "locked" / "t.txt");
  EXPECT_EQ(rejection(call("save_transcript", R"({"name":"t.txt","text":"new"})")), "Could not save the transcript.");
  // Cleared before the temporary folder is removed, which the flag would prevent. The check before
  // it is an EXPECT, so this line is reached even when that one fails.
  kel::service::test::set_immutable(root() / "locked", false);
  EXPECT_EQ(kel::read_file(root() / "locked" / "t.txt").value(), "the old transcript");
}

// Walks one window through its life: built by the first call, only brought forward by the second,
// destroyed, then built anew.
TEST_F(ExportCommands, ContractPortalWindow) {
  const std::string entry =
      R"({"entry":{"schema_version":1,"kind":"web","url":"http://127.0.0.1:8080/portal","allowed_origins":["http://127.0.0.1:9090"],"auth_mode":"external"}})";
  // The origin in the answer is the entry's address without its path.
  EXPECT_EQ(call("open_contract_portal", entry).json, R"({"opened":true,"origin":"http://127.0.0.1:8080"})");
  auto window = app_.recorded_window("contract-portal");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->spec.title, "kelvanto-qvm · Contract Management");
  EXPECT_EQ(window->spec.url, "http://127.0.0.1:8080/portal");
  EXPECT_TRUE(window->spec.remote);
  // Nothing of ours is injected into the remote page, neither before it loads nor, as the next
  // line checks, afterwards.
  EXPECT_TRUE(window->spec.init_scripts.empty());
  EXPECT_TRUE(app_.evaluated("contract-portal").empty());
  EXPECT_EQ(std::tie(window->spec.width, window->spec.height, window->spec.min_width, window->spec.min_height),
            std::make_tuple(1280, 820, 900, 600));
  EXPECT_TRUE(app_.simulate_navigation("contract-portal", "http://127.0.0.1:8080/other"));
  // Port 9090 is let in by allowed_origins and 8080 by the entry's own address. Port 8081 is in
  // neither, and since the port is part of the origin, the same host does not help.
  EXPECT_TRUE(app_.simulate_navigation("contract-portal", "http://127.0.0.1:9090/"));
  EXPECT_FALSE(app_.simulate_navigation("contract-portal", "http://127.0.0.1:8081/"));
  EXPECT_FALSE(app_.simulate_download("contract-portal", "http://127.0.0.1:8081/a.pdf"));
  // A blob address is judged by the origin written inside it.
  EXPECT_TRUE(app_.simulate_download("contract-portal", "blob:http://127.0.0.1:8080/0f8fad5b"));
  EXPECT_EQ(app_.simulate_new_window("contract-portal", "http://127.0.0.1:8080/x"), fw::NewWindowDecision::Deny);

  // Again, with another address: brought forward, unchanged.
  EXPECT_EQ(call("open_contract_portal",
                 R"({"entry":[1,"web","https://other.example/",null,"external"]})").kind,
            fw::Answer::Kind::Reject);  // null is no list
  // The answer names the origin that was just asked for, yet the open window keeps its first
  // address and policy, as the checks below show.
  EXPECT_EQ(call("open_contract_portal", R"({"entry":[1,"web","https://other.example/",[],"external"]})").json,
            R"({"opened":true,"origin":"https://other.example"})");
  window = app_.recorded_window("contract-portal");
  EXPECT_EQ(window->spec.url, "http://127.0.0.1:8080/portal");
  EXPECT_TRUE(window->focused);
  EXPECT_EQ(window->unminimized, 1);
  // Were the policy replaced on the second call, this origin would now be allowed.
  EXPECT_FALSE(app_.simulate_navigation("contract-portal", "https://other.example/"));
  // A refused entry touches nothing.
  EXPECT_EQ(rejection(call("open_contract_portal", R"({"entry":[1,"web","ftp://x/",[],"external"]})")),
            kPortalScheme);
  // Closing the main window destroys it; the next call builds a new one.
  close_contract_portal_window(app_);
  EXPECT_FALSE(app_.recorded_window("contract-portal"));
  EXPECT_EQ(call("open_contract_portal", R"({"entry":[1,"web","https://other.example/",[],"external"]})").json,
            R"({"opened":true,"origin":"https://other.example"})");
  // Only a window built after the close takes the new address.
  EXPECT_EQ(app_.recorded_window("contract-portal")->spec.url, "https://other.example/");
}

}  // namespace
}  // namespace kel::exports
