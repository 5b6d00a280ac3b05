// The marketing command against the headless framework and the real stand-in service.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <future>
#include <iostream>
#include <limits>
#include <mutex>
#include <new>
#include <streambuf>
#include <thread>

#include "bridge/dispatcher.hpp"
#include "kelvanto/core/fs.hpp"
#include "kelvanto/framework/headless.hpp"
#include "marketing/marketing.hpp"
#include "marketing/session.hpp"
#include "service/service_process.hpp"
#include "../../service/tests/support.hpp"

namespace kel::marketing {
namespace {

using json::Json;
using kel::service::test::Sandbox;

// Two distinct ids, so that a test can tell the view that was replaced from the one that replaced
// it.
constexpr const char* kViewA = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kViewB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// Standard error while it lives, readable from the test's thread while others write.
class ErrorLines : public std::streambuf {
 public:
  // Calling rdbuf with an argument installs this buffer and returns the one before it, which the
  // destructor puts back. Two of these alive at once would have to end in reverse order, or
  // std::cerr would be left pointing at a destroyed buffer.
  ErrorLines() : previous_(std::cerr.rdbuf(this)) {}
  ~ErrorLines() override { std::cerr.rdbuf(previous_); }
  std::string text() {
    std::lock_guard<std::mutex> l(mutex_);
    return text_;
  }

 protected:
  // No put area is ever set, so single characters arrive here and longer runs in xsputn. Both
  // append under the mutex. Returning the character tells the stream that the write succeeded.
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) {
      std::lock_guard<std::mutex> l(mutex_);
      text_.push_back(traits_type::to_char_type(c));
    }
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard<std::mutex> l(mutex_);
    text_.append(s, static_cast<std::size_t>(n));
    return n;
  }

 private:
  std::streambuf* previous_;
  std::mutex mutex_;
  std::string text_;
};

// One sandbox and one service process serve the whole suite, while each test gets its own app and
// its own store. Views and sessions therefore start empty, but profile folders on disk stay from
// one test to the next.
class MarketingSessions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    box_ = new Sandbox();
    // The shared_ptr takes over the process because the app of each test also holds a share of it
    // through manage().
    server_ = std::shared_ptr<service::ServerProcess>(box_->start().release());
    ASSERT_TRUE(service::test::wait_healthy(box_->port, box_->token));
  }
  // The process is stopped and let go before the sandbox it was started from is deleted.
  static void TearDownTestSuite() {
    (void)service::stop_local_service(*server_);
    server_.reset();
    delete box_;
  }
  void SetUp() override {
    // The clamping tests depend on this size: a view too large for the window ends up 1000 wide
    // and 700 high.
    fw::WindowSpec main;
    main.label = "main";
    main.width = 1000;
    main.height = 700;
    ASSERT_TRUE(app_.create_window(main));
    app_.manage(server_);
    // The store managed here is the same object that run() puts in its context, so calls through
    // simulate_invoke and direct calls work on the same sessions.
    app_.manage(store_);
    // The service process outlives the test, so its record is removed here; otherwise
    // received().at(0) would be a request of an earlier test.
    std::filesystem::remove(received_path());
  }

  // Static because app_ is initialised from it while the fixture is still being built.
  static fw::Builder builder() {
    fw::Builder b;
    b.config.identifier = "com.kelvanto.desktop.marketing";
    b.invoke_handler = kel::bridge::invoke_guard;
    return b;
  }
  static std::filesystem::path received_path() { return box_->service_home / "kelvanto" / "marketing-received.jsonl"; }
  // The bodies the stand-in received, as text, in order.
  static std::vector<std::string> received() {
    std::vector<std::string> bodies;
    auto text = kel::read_file(received_path());
    // No file means that nothing has been posted since SetUp, which is an empty list and not an
    // error.
    if (!text) return bodies;
    for (const auto& line : service::test::lines_of(*text))
      if (!line.empty()) bodies.push_back(Json::parse(line)["body"].get<std::string>());
    return bodies;
  }
  static std::vector<std::string> actions() {
    std::vector<std::string> out;
    // A body is JSON held as text inside a line that is JSON itself, hence the second parse after
    // the one in received().
    for (const auto& b : received()) out.push_back(Json::parse(b)["action"]);
    return out;
  }

  // Sends the request through text and the real decoder, so the tests exercise what a page could
  // send. Values that JSON cannot carry have to be set on the result afterwards.
  static Request decoded(const Json& request) {
    auto node = json::parse(request.dump());
    auto decoded = decode_request(*node);
    EXPECT_TRUE(decoded) << decoded.error();
    return *decoded;
  }
  MarketingResult<Json> run(const Request& request, const std::string& caller = "main") {
    // The context is made anew for each call; what lasts between calls lives in store_ and app_.
    MarketingContext context{app_, *store_, ServiceAddress{box_->port, box_->token}, box_->state};
    return run_marketing_browser(context, caller, request);
  }
  MarketingResult<Json> run(const Json& request, const std::string& caller = "main") { return run(decoded(request), caller); }
  static std::size_t profile_folders() {
    std::error_code ec;
    std::size_t n = 0;
    // If the base folder does not exist yet, the iterator sets ec and the count stays 0.
    for (auto it = std::filesystem::directory_iterator(box_->state / "marketing-webview", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
      ++n;
    return n;
  }
  static Json request(const char* action, const char* view, Json extra = Json::object()) {
    Json r{{"action", action}, {"view_id", view}, {"identity", "user%401"}};
    // Keys in extra replace the defaults of the same name, the identity among them.
    for (auto& [k, v] : extra.items()) r[k] = v;
    return r;
  }
  // Folds success and failure into one string, so a single comparison covers both and a failed one
  // prints the unexpected payload or error code. The "(ok) " prefix keeps a payload from being
  // taken for a code.
  static std::string code(const MarketingResult<Json>& r) { return r ? "(ok) " + r->dump() : r.error().code; }
  static std::string label(const char* view) { return std::string("marketing-") + view; }

  // Opens a view of `platform` and lets its first page finish loading.
  void open(const char* view, const char* platform, Json bounds = {{"x", 10}, {"y", 20}, {"width", 400}, {"height", 300}}) {
    auto opened = run(request("open", view, {{"platform", platform}, {"bounds", bounds}}));
    ASSERT_EQ(code(opened), R"((ok) {"ok":true})");
    app_.simulate_page_load(label(view), true);
  }

  static inline Sandbox* box_ = nullptr;
  static inline std::shared_ptr<service::ServerProcess> server_;
  fw::headless::HeadlessApp app_{builder()};
  std::shared_ptr<MarketingStore> store_ = std::make_shared<MarketingStore>();
};

// Follows one view from open to close: its place and profile, the addresses it may load, the
// layout rules, and the "cancelled" that answers once it is closed.
TEST_F(MarketingSessions, OpenPlacesAConfinedViewInAPrivateProfile) {
  open(kViewA, "jd");
  auto view = app_.recorded_webview(label(kViewA));
  ASSERT_TRUE(view);
  EXPECT_EQ(view->window_label, "main");
  EXPECT_EQ(view->url, "https://sz.jd.com/sz/view/indexs/index.html");
  EXPECT_TRUE(view->visible);
  // These bounds lie inside the window, so clamping leaves them as they were sent.
  EXPECT_EQ(view->x, 10);
  EXPECT_EQ(view->width, 400);
  ASSERT_TRUE(view->child);
  const auto folder = view->child->data_dir;
  EXPECT_EQ(folder.parent_path(), box_->state / "marketing-webview");
  // Both levels are checked, the profile and the folder that holds the profiles: neither may give
  // group or others any access.
  struct stat st{};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(folder.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The view goes nowhere but its platform's hosts.
  EXPECT_FALSE(app_.simulate_navigation(label(kViewA), "https://evil.example/"));
  EXPECT_TRUE(app_.simulate_navigation(label(kViewA), "https://shop.jd.com/"));
  // A new window is denied even on an allowed host; the view itself is sent to the address
  // instead.
  EXPECT_EQ(app_.simulate_new_window(label(kViewA), "https://shop.jd.com/login"), fw::NewWindowDecision::Deny);
  const auto first = Json::parse(received().at(0));
  EXPECT_EQ(first, (Json{{"action", "native-open"}, {"platform", "jd"}, {"reconnect", true}}));

  // Layout clamps to the window and hides what is left under one pixel.
  EXPECT_EQ(code(run(request("layout", kViewA, {{"bounds", {{"x", -50}, {"y", 0}, {"width", 5000}, {"height", 100}}}}))),
            R"((ok) {"ok":true})");
  // Read again after the layout: x went from -50 to 0, and the width is the smaller of 5000 and
  // the 1000 left.
  view = app_.recorded_webview(label(kViewA));
  EXPECT_EQ(view->x, 0);
  EXPECT_EQ(view->width, 1000);
  // At x = 1000 the window has 0 left of the 50 asked for, so the view is hidden, yet the call
  // succeeds. The negative width in the next call is an error and is not clamped.
  EXPECT_EQ(code(run(request("layout", kViewA, {{"bounds", {{"x", 1000}, {"y", 0}, {"width", 50}, {"height", 50}}}}))),
            R"((ok) {"ok":true})");
  EXPECT_FALSE(app_.recorded_webview(label(kViewA))->visible);
  EXPECT_EQ(code(run(request("layout", kViewA, {{"bounds", {{"x", 0}, {"y", 0}, {"width", -1}, {"height", 50}}}}))),
            "bounds");
  // The view id alone is not enough: an action under another identity than the one that opened the
  // view is answered as cancelled.
  Json other = request("layout", kViewA);
  other["identity"] = "someone-else";
  EXPECT_EQ(code(run(other)), "cancelled");

  EXPECT_EQ(code(run(request("close", kViewA))), R"((ok) {"ok":true})");
  EXPECT_FALSE(app_.recorded_webview(label(kViewA)));
  EXPECT_EQ(code(run(request("layout", kViewA))), "cancelled");
  EXPECT_EQ(code(run(request("reload", kViewA))), "cancelled");
}

TEST_F(MarketingSessions, RefusedBoundsCreateNothingAndHugeOnesAreClampedAway) {
  // Counted beforehand because earlier tests may have left profile folders, so only a change in
  // the number means something.
  const std::size_t folders = profile_folders();
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  for (Bounds bad : {Bounds{nan, 0, 10, 10}, Bounds{0, inf, 10, 10}, Bounds{0, 0, -1, 10}, Bounds{0, 0, 10, -inf}}) {
    // JSON has no NaN or infinity, so a valid request is decoded first and the bad bounds are put
    // into the struct.
    Request r = decoded(request("open", kViewA, {{"platform", "pinduoduo"}}));
    r.bounds = bad;
    EXPECT_EQ(code(run(r)), "bounds");
    EXPECT_FALSE(app_.recorded_webview(label(kViewA)));
    // Not even the profile folder of the refused view exists.
    EXPECT_EQ(profile_folders(), folders);
  }
  // Far outside the window the view is made, then hidden: nothing is placed out there.
  auto far = run(request("open", kViewA, {{"platform", "pinduoduo"}, {"bounds", {{"x", 1e300}, {"y", 0}, {"width", 1e300}, {"height", 1e300}}}}));
  // The x of 1e300 is clamped to 1000, which leaves no width, so the view is hidden. The layout
  // that follows starts at 0, and the same huge size then shrinks to the window's 1000 by 700.
  ASSERT_EQ(code(far), R"((ok) {"ok":true})");
  EXPECT_FALSE(app_.recorded_webview(label(kViewA))->visible);
  EXPECT_EQ(code(run(request("layout", kViewA, {{"bounds", {{"x", 0}, {"y", 0}, {"width", 1e300}, {"height", 1e300}}}}))),
            R"((ok) {"ok":true})");
  auto view = app_.recorded_webview(label(kViewA));
  EXPECT_TRUE(view->visible);
  EXPECT_EQ(view->width, 1000);
  EXPECT_EQ(view->height, 700);
}

TEST_F(MarketingSessions, AFailedLoginNavigationIsReported) {
  open(kViewA, "jd");
  // Installed after the view is open, so the text holds just what the failed login navigation
  // writes.
  ErrorLines errors;
  app_.fail_navigations(label(kViewA));
  EXPECT_EQ(app_.simulate_new_window(label(kViewA), "https://passport.jd.com/login"), fw::NewWindowDecision::Deny);
  // The navigation runs as a task of the app's runtime, after the new window has been denied, so
  // the message has to be waited for. The comparison is exact: any further output would fail it.
  EXPECT_TRUE(service::test::wait_for([&] { return errors.text() == "Could not open the platform login page\n"; }))
      << errors.text();
}

TEST_F(MarketingSessions, SignOutWaitsOnlyForTheCookiesToGo) {
  // The framework takes the clear but is slow to answer it; its effect is what counts.
  app_.withhold_clear_answers();
  // No view is opened beforehand. The "native-open" in the service's record comes from the
  // disconnect itself, and the view is gone again when it returns.
  auto disconnected = run(request("disconnect", kViewA, {{"platform", "douyin"}}));
  ASSERT_TRUE(disconnected) << disconnected.error().code;
  EXPECT_EQ(actions(), (std::vector<std::string>{"native-open", "disconnect"}));
  EXPECT_FALSE(app_.recorded_webview(label(kViewA)));
}

TEST_F(MarketingSessions, CallerAndViewIdAreChecked) {
  // A caller whose label is not the main window's is refused, even with a valid view id.
  EXPECT_EQ(code(run(request("open", kViewA, {{"platform", "jd"}}), "marketing-x")), "access");
  EXPECT_EQ(code(run(request("close", "not-a-uuid"))), "access");
  // Through the bridge: the record error of the page's promise, and the argument error.
  auto rejected = app_.simulate_invoke("main", "kelvanto://localhost", "marketing_browser",
                                       Json{{"request", request("close", "../etc")}}.dump());
  ASSERT_EQ(rejected.kind, fw::Answer::Kind::Reject);
  EXPECT_EQ(Json::parse(rejected.json), (Json{{"code", "access"}}));
  auto unreadable = app_.simulate_invoke("main", "kelvanto://localhost", "marketing_browser",
                                         R"({"request":{"action":"Open","view_id":"x","identity":""}})");
  ASSERT_EQ(unreadable.kind, fw::Answer::Kind::Reject);
  EXPECT_TRUE(Json::parse(unreadable.json).is_string());
  // Without a platform the previous view is closed and the call fails.
  open(kViewA, "jd");
  EXPECT_EQ(code(run(request("open", kViewB))), "browser");
  EXPECT_FALSE(app_.recorded_webview(label(kViewA)));
}

// Synchronizing is polled: a call runs the reader script once and answers "running" until the
// reader reports "complete". The call that sees "complete" posts the snapshot and returns the
// service's record of it.
TEST_F(MarketingSessions, SyncRunsTheReaderAndPostsItsSnapshot) {
  open(kViewA, "jd");
  std::atomic<int> polls{0};
  app_.answer_scripts([&](const std::string&, const std::string& script) -> Result<std::string> {
    // The cleanup script is answered before the counter, so polls counts runs of the reader alone.
    if (script.starts_with("delete window.__kelvantoAnalyticsSync")) return std::string("true");
    if (++polls == 1) return std::string(R"({"status":"running","phase":"profile"})");
    return std::string(
        R"({"status":"complete","name":"店铺","period":"2026-12-06 至 2026-12-12","snapshot":{"url":"https://sz.jd.com/","title":"t","text":"x","tables":[],"synchronized":true}})");
  });
  EXPECT_EQ(code(run(request("sync", kViewA))), R"((ok) {"ok":true,"sync":"running"})");
  auto done = run(request("sync", kViewA));
  ASSERT_TRUE(done) << done.error().code;
  EXPECT_EQ((*done)["ok"], true);
  // The service records the capture over the reader's period.
  EXPECT_EQ((*done)["capture"]["days"], 7);
  EXPECT_EQ((*done)["capture"]["last_day"], "2026-12-12");
  auto evaluated = app_.evaluated(label(kViewA));
  // The cleanup comes last, after the reader has completed, so the page no longer holds the
  // reader's state for the next run.
  EXPECT_EQ(evaluated.back(), "delete window.__kelvantoAnalyticsSync; true");
  const std::string posted = received().back();
  EXPECT_TRUE(posted.starts_with(R"({"action":"capture","connection_id":")")) << posted;
  // Compared as text, this also fixes the key order: the snapshot is posted with its keys sorted,
  // not in the order the reader gave them.
  EXPECT_NE(posted.find(R"("snapshot":{"synchronized":true,"tables":[],"text":"x","title":"t","url":"https://sz.jd.com/"})"),
            std::string::npos)
      << posted;
  // Thirty days are for creator platforms only.
  EXPECT_EQ(code(run(request("sync", kViewA, {{"days", 30}}))), "unsupported");
  EXPECT_EQ(code(run(request("sync_periods", kViewA))), "unsupported");
}

// One period is read per call. The first call completes the 7-day reader but still answers
// "running", because the 30-day one is outstanding; the second completes that and posts both
// together.
TEST_F(MarketingSessions, SyncPeriodsPairsSevenAndThirtyDays) {
  open(kViewA, "douyin");
  std::vector<std::string> scripts;
  app_.answer_scripts([&](const std::string&, const std::string& script) -> Result<std::string> {
    scripts.push_back(script);
    if (script.starts_with("delete ")) return std::string("true");
    // Creator scripts end in the call with their days, so the ending tells which period is being
    // asked for.
    const bool month = script.ends_with(")(30)");
    return Json{{"status", "complete"}, {"accountId", "42"}, {"name", "创作者"},
                {"period", month ? "30" : "7"}, {"snapshot", {{"days", month ? 30 : 7}}}}.dump();
  });
  EXPECT_EQ(code(run(request("sync_periods", kViewA))), R"((ok) {"ok":true,"sync":"running"})");
  auto both = run(request("sync_periods", kViewA));
  ASSERT_TRUE(both) << both.error().code;
  ASSERT_EQ((*both)["captures"].size(), 2u);
  EXPECT_EQ((*both)["captures"][1]["period"], "30");
  // Cleanup texts are recorded in scripts too, which is why the 30-day reader is looked for at
  // index 2 and not at 1.
  EXPECT_TRUE(scripts.at(0).ends_with(")(7)"));
  EXPECT_TRUE(scripts.at(2).ends_with(")(30)"));
  const auto body = Json::parse(received().back());
  // The whole object is compared, so the reader's accountId must not appear in the posted capture.
  EXPECT_EQ(body["captures"][0], (Json{{"name", "创作者"}, {"period", "7"}, {"snapshot", {{"days", 7}}}}));

  // A reader failure carries its detail.
  app_.answer_scripts([](const std::string&, const std::string&) -> Result<std::string> {
    return std::string(R"({"status":"sync_format","phase":"works","formatReason":"cursor","httpStatus":200,"responseCode":0})");
  });
  auto failed = run(request("sync", kViewA));
  ASSERT_FALSE(failed);
  // The detail joins the phase, "format-" with the reason, the HTTP status and the response code
  // with slashes: works, cursor, 200 and 0 give works/format-cursor/200/0.
  EXPECT_EQ(failed.error(), (MarketingBrowserError{"sync_failed", "works/format-cursor/200/0"}));
}

// A run that throws (out of memory in the middle of a synchronization, say) still answers the
// page, as a failure of the connector, and leaves the session to the next call.
TEST_F(MarketingSessions, ARunThatThrowsAnswersTheConnectorsFailure) {
  open(kViewA, "jd");
  app_.answer_scripts([](const std::string&, const std::string&) -> Result<std::string> { throw std::bad_alloc(); });
  // Called through the bridge, since what the page receives is the point here.
  auto thrown = app_.simulate_invoke("main", "kelvanto://localhost", "marketing_browser",
                                     Json{{"request", request("sync", kViewA)}}.dump());
  ASSERT_EQ(thrown.kind, fw::Answer::Kind::Reject) << thrown.json;
  EXPECT_EQ(Json::parse(thrown.json), (Json{{"code", "browser"}}));
  app_.answer_scripts([](const std::string&, const std::string&) -> Result<std::string> {
    return std::string(R"({"status":"running"})");
  });
  EXPECT_EQ(code(run(request("sync", kViewA))), R"((ok) {"ok":true,"sync":"running"})");
}

TEST_F(MarketingSessions, SignOutClearsTheProfileBeforeTellingTheService) {
  open(kViewA, "xiaohongshu");
  const auto profile = app_.recorded_webview(label(kViewA))->child->data_dir;
  // The sign-out comes under another view id than the open view's, and still closes that view,
  // because both belong to the same platform and identity.
  auto signed_out = run(request("sign_out", kViewB, {{"platform", "xiaohongshu"}}));
  ASSERT_TRUE(signed_out) << signed_out.error().code;
  EXPECT_EQ((*signed_out)["connected"], false);
  // The single "native-open" is from open() above; signing out adds its own two actions in this
  // order.
  EXPECT_EQ(actions(), (std::vector<std::string>{"native-open", "native-sign-out", "sign-out"}));
  // Both views are gone, the slots forgot them, and later actions are cancelled.
  EXPECT_FALSE(app_.recorded_webview(label(kViewA)));
  EXPECT_FALSE(app_.recorded_webview(label(kViewB)));
  EXPECT_EQ(code(run(request("capture", kViewB))), "cancelled");
  // The same platform opens again in the same profile folder.
  open(kViewA, "xiaohongshu");
  // The folder depends on the platform and identity and not on the view id, so signing out empties
  // the profile without changing where it lives.
  EXPECT_EQ(app_.recorded_webview(label(kViewA))->child->data_dir, profile);
  // Another platform's profile is another folder.
  open(kViewB, "jd");
  EXPECT_NE(app_.recorded_webview(label(kViewB))->child->data_dir, profile);
}

// Two promises fix the order of the threads: evaluating reports that the older sync is inside its
// script, and release keeps it there until the newer open has taken over.
TEST_F(MarketingSessions, NewerOpenCancelsAnOlderSync) {
  open(kViewA, "jd");
  std::promise<void> evaluating, release;
  auto released = release.get_future().share();
  app_.answer_scripts([&](const std::string&, const std::string&) -> Result<std::string> {
    // A promise can be set once, so a second script run in this test would throw here.
    evaluating.set_value();
    released.wait();
    return std::string(R"({"status":"running"})");
  });
  auto older = std::async(std::launch::async, [&] { return run(request("sync", kViewA)); });
  evaluating.get_future().wait();
  auto newer = std::async(std::launch::async, [&] { return run(request("open", kViewB, {{"platform", "jd"}})); });
  // The newer open takes the slots before it waits for the session.
  ASSERT_TRUE(service::test::wait_for([&] { return !store_->view_still_requested(kViewA); }));
  release.set_value();
  // The script did return a valid "running", but the session finds its view no longer requested
  // and drops that answer.
  EXPECT_EQ(code(older.get()), "cancelled");
  EXPECT_EQ(code(newer.get()), R"((ok) {"ok":true})");
  EXPECT_FALSE(app_.recorded_webview(label(kViewA)));
  EXPECT_TRUE(app_.recorded_webview(label(kViewB)));
}

}  // namespace
}  // namespace kel::marketing
