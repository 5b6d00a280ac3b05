#include <cstdio>
#include <future>
#include <thread>

#include "kelvanto/core/atomic_write.hpp"
#include "kelvanto/testing/kill_writer.hpp"
#include "support.hpp"

using namespace kel;
using namespace kel::desktop;
using namespace kel::desktop::testing;

namespace {

constexpr std::uint32_t kRequired = 0x80000001u;
constexpr std::uint32_t kCleared = 0x80000000u;

class KeepAwakeTest : public DesktopTest {
 protected:
  KeepAwakeTest() { app_.manage(std::make_shared<KeepAwakeSlot>(fakes())); }

  // Waits until the worker has made its first two calls and so is in its wait. The bound only
  // guards against a hang.
  void wait_for_worker_asleep() {
    for (int i = 0; i < 2000 && execution_state_->calls().size() < 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(execution_state_->calls().size(), 2u);
  }

  std::string desktop_json() { return read_text(state_dir() / "desktop.json"); }

  fw::headless::HeadlessApp app_{guarded_builder()};
};

TEST_F(KeepAwakeTest, SwitchingOnTwiceKeepsOneWorkerAndRemembersTrue) {
  EXPECT_EQ(call(app_, "get_keep_awake").json, "false");
  EXPECT_EQ(call(app_, "set_keep_awake", R"({"enabled":true})").json, "true");
  wait_for_worker_asleep();
  EXPECT_EQ(call(app_, "set_keep_awake", R"({"enabled":true})").json, "true");
  EXPECT_EQ(call(app_, "get_keep_awake").json, "true");
  EXPECT_EQ(desktop_json(), R"({"keep_awake":true})");
  EXPECT_EQ(desktop_json().size(), 19u);

  EXPECT_EQ(call(app_, "set_keep_awake", R"({"enabled":false})").json, "false");
  // One worker from first to last: it required the system twice on starting, and cleared the
  // requirement once when stopped. A second or restarted worker would add calls.
  EXPECT_EQ(execution_state_->calls(), (std::vector<std::uint32_t>{kRequired, kRequired, kCleared}));
  EXPECT_EQ(call(app_, "get_keep_awake").json, "false");
  EXPECT_EQ(desktop_json(), R"({"keep_awake":false})");
  EXPECT_EQ(desktop_json().size(), 20u);
}

TEST_F(KeepAwakeTest, SwitchingOffReturnsWhileTheWorkerWaitsOutItsPeriod) {
  ASSERT_EQ(call(app_, "set_keep_awake", R"({"enabled":true})").json, "true");
  wait_for_worker_asleep();
  // The worker's period is an hour; the call must come back without waiting for it. The bound
  // only keeps a broken build from hanging the suite.
  auto off = std::async(std::launch::async, [&] { return call(app_, "set_keep_awake", R"({"enabled":false})"); });
  if (off.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    std::fprintf(stderr, "set_keep_awake(false) did not return: the worker was not woken\n");
    std::_Exit(1);  // the hung call cannot be joined
  }
  EXPECT_EQ(off.get().json, "false");
  EXPECT_EQ(execution_state_->calls().back(), kCleared);
}

TEST_F(KeepAwakeTest, SwitchingOffWhenOffWritesFalse) {
  EXPECT_EQ(call(app_, "set_keep_awake", R"({"enabled":false})").json, "false");
  EXPECT_EQ(desktop_json(), R"({"keep_awake":false})");
  EXPECT_TRUE(execution_state_->calls().empty());
}

TEST_F(KeepAwakeTest, TheFileIsRewrittenWholeWithItsOneMember) {
  fs::create_directories(state_dir());
  write_text(state_dir() / "desktop.json", R"({"keep_awake": true, "theme": "dark", "window": {"w": 1}})");
  EXPECT_EQ(call(app_, "set_keep_awake", R"({"enabled":true})").json, "true");
  EXPECT_EQ(desktop_json(), R"({"keep_awake":true})");
}

// A write killed at any moment leaves the old choice or the new one, never a torn or empty file;
// the next start sweeps what the kills left.
TEST_F(KeepAwakeTest, AKilledWriteLeavesAWholeFileAndTheStartSweepsTheRest) {
  KeepAwakeSlot slot(fakes());
  ASSERT_FALSE(set_keep_awake(slot, false));
  kel::testing::kill_writer_repeatedly(
      60, [&slot](std::uint64_t g) { return set_keep_awake(slot, g % 2 == 1) == (g % 2 == 1); },
      [this](int trial) {
        const auto text = desktop_json();
        EXPECT_TRUE(text == R"({"keep_awake":true})" || text == R"({"keep_awake":false})") << trial << ": " << text;
      });
  kel::testing::expect_only_after_sweep(state_dir(), [this] { sweep_atomic_write_temporaries(state_dir()); },
                                        {"desktop.json"});
}

TEST_F(KeepAwakeTest, AnUnwritableStateFolderStillSwitchesTheWorker) {
  // A state folder below a plain file can be neither created nor written, even by root.
  write_text(state_.path() / "blocker", "x");
  ::setenv("KELVANTO_STATE_DIR", (state_.path() / "blocker" / "state").c_str(), 1);
  EXPECT_EQ(call(app_, "set_keep_awake", R"({"enabled":true})").json, "true");
  EXPECT_EQ(call(app_, "get_keep_awake").json, "true");
  EXPECT_EQ(call(app_, "set_keep_awake", R"({"enabled":false})").json, "false");
}

TEST_F(KeepAwakeTest, ArgumentErrorsChangeNothing) {
  for (const char* body : {"{}", R"({"enabled":"true"})", R"({"enabled":1})", R"({"enabled":null})", "[true]"}) {
    auto a = call(app_, "set_keep_awake", body);
    EXPECT_TRUE(is_invalid_argument(a, "set_keep_awake", "enabled")) << body << " " << a.json;
  }
  EXPECT_FALSE(fs::exists(state_dir() / "desktop.json"));
  EXPECT_EQ(call(app_, "get_keep_awake").json, "false");
  // A command without page arguments ignores whatever body it gets.
  EXPECT_EQ(app_.simulate_invoke("main", std::string(fw::kAppOrigin), "get_keep_awake", "[1,2]").json, "false");
}

TEST_F(KeepAwakeTest, DesktopJsonAsksForKeepAwakeOnlyWithTheBooleanTrue) {
  struct Case {
    const char* content;  // null: no file
    bool on;
  } cases[] = {
      {R"({"keep_awake":true})", true},
      {R"({"other":[1,2],"keep_awake":true})", true},
      {" {\n  \"keep_awake\": true\n}\n", true},
      {R"({"keep_awake":false})", false},
      {R"({"keep_awake":"true"})", false},
      {R"({"keep_awake":1})", false},
      {R"({"keep_awake":null})", false},
      {R"([true])", false},
      {R"([{"keep_awake":true}])", false},
      {"\xEF\xBB\xBF{\"keep_awake\":true}", false},
      {R"({"keep_awake":true} x)", false},
      {R"({"keep_awake":true)", false},
      {"", false},
      {R"({"other":true})", false},
      {nullptr, false},
  };
  fs::create_directories(state_dir());
  for (const auto& c : cases) {
    fs::remove(state_dir() / "desktop.json");
    if (c.content) write_text(state_dir() / "desktop.json", c.content);
    EXPECT_EQ(keep_awake_requested(state_dir()), c.on) << (c.content ? c.content : "(no file)");
  }
}

TEST_F(KeepAwakeTest, StartUpFollowsTheFileAndExitStopsTheWorker) {
  fs::create_directories(state_dir());
  write_text(state_dir() / "desktop.json", R"({"keep_awake":true})");
  fw::headless::HeadlessApp app(guarded_builder());
  app.manage(keep_awake_at_start(fakes()));
  EXPECT_EQ(call(app, "get_keep_awake").json, "true");
  wait_for_worker_asleep();

  stop_keep_awake_at_exit(app);
  EXPECT_EQ(execution_state_->calls().back(), kCleared);
  EXPECT_EQ(call(app, "get_keep_awake").json, "false");
  // The second exit event finds nothing to stop.
  stop_keep_awake_at_exit(app);
  EXPECT_EQ(execution_state_->calls().size(), 3u);

  write_text(state_dir() / "desktop.json", R"({"keep_awake":"true"})");
  auto off = keep_awake_at_start(fakes());
  EXPECT_FALSE(get_keep_awake(*off));
}

TEST_F(KeepAwakeTest, ExitBeforeTheSlotIsRegisteredDoesNothing) {
  fw::headless::HeadlessApp app(guarded_builder());
  stop_keep_awake_at_exit(app);
  EXPECT_TRUE(execution_state_->calls().empty());
}

TEST_F(KeepAwakeTest, ReleasingAWorkerHandleStopsItsThread) {
  {
    auto worker = start_keep_awake_worker(execution_state_, keep_awake_period_);
    wait_for_worker_asleep();
  }
  EXPECT_EQ(execution_state_->calls(), (std::vector<std::uint32_t>{kRequired, kRequired, kCleared}));
}

}  // namespace
