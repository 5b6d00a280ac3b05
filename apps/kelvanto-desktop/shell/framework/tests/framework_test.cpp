#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "kelvanto/framework/headless.hpp"
#include "kelvanto/framework/single_instance.hpp"
#include "kelvanto/testing/temp_dir.hpp"

using namespace kel;
using kel::fw::Answer;

namespace {

fw::WindowSpec window_spec(std::string label, std::string url) {
  fw::WindowSpec spec;
  spec.label = std::move(label);
  spec.url = std::move(url);
  return spec;
}

TEST(Routing, FrameworkCommandsNeedAdmissionOthersGoToTheHandler) {
  fw::Builder b;
  b.config.version = "140.0.0";
  b.config.admit_framework_command = [](std::string_view command, const fw::Caller& caller) {
    return command == "plugin:app|version" && caller.label == "main";
  };
  std::vector<std::string> handled;
  b.invoke_handler = [&](fw::App&, fw::InvokeCall& call) {
    if (call.name != "known") return false;
    handled.push_back(call.name);
    call.reply(Answer::value("true"));
    return true;
  };
  fw::headless::HeadlessApp app(std::move(b));
  EXPECT_EQ(app.simulate_invoke("main", "kelvanto://localhost", "plugin:app|version").json, "\"140.0.0\"");
  auto refused = app.simulate_invoke("other", "kelvanto://localhost", "plugin:app|version");
  EXPECT_EQ(refused.kind, Answer::Kind::Reject);
  EXPECT_EQ(app.simulate_invoke("main", "kelvanto://localhost", "known").json, "true");
  auto missing = app.simulate_invoke("main", "kelvanto://localhost", "unknown");
  EXPECT_EQ(missing.kind, Answer::Kind::Reject);
  EXPECT_EQ(missing.json, "\"Command unknown not found\"");
  EXPECT_EQ(handled.size(), 1u);
}

TEST(ManagedState, FirstRegistrationWins) {
  fw::headless::HeadlessApp app(fw::Builder{});
  EXPECT_EQ(app.state<int>(), nullptr);
  EXPECT_TRUE(app.manage(std::make_shared<int>(1)));
  EXPECT_FALSE(app.manage(std::make_shared<int>(2)));
  EXPECT_EQ(*app.state<int>(), 1);
}

TEST(Events, GoToTheNamedWebviewOnly) {
  fw::headless::HeadlessApp app(fw::Builder{});
  ASSERT_TRUE(app.create_window(window_spec("main", "index.html")));
  app.emit("main", "update-download-progress", {{"downloaded", 1}});
  app.emit("gone", "x", nullptr);
  auto events = app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "update-download-progress");
  auto scripts = app.evaluated("main");
  ASSERT_FALSE(scripts.empty());
  EXPECT_NE(scripts.back().find("__dispatch(\"update-download-progress\",{\"downloaded\":1})"), std::string::npos);
}

TEST(RunLoop, SetupFailureExits101) {
  fw::Builder b;
  b.setup = [](fw::App&) -> Status { return fail("could not build the tray menu"); };
  EXPECT_EQ(fw::headless::run(std::move(b)), 101);
}

// The exit event comes once the loop has stopped serving the main thread, after the exit request.
TEST(RunLoop, ExitEventComesAfterTheLoopHasStopped) {
  struct Seen {
    fw::RunEvent::Kind kind;
    bool loop_running;
  };
  std::vector<Seen> seen;
  fw::Builder b;
  b.setup = [](fw::App& app) -> Status {
    app.post_main([&app] { app.exit(3); });
    return {};
  };
  b.on_run_event = [&seen](fw::App& app, const fw::RunEvent& event) {
    seen.push_back({event.kind, static_cast<fw::headless::HeadlessApp&>(app).loop_running()});
  };
  EXPECT_EQ(fw::headless::run(std::move(b)), 3);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].kind, fw::RunEvent::Kind::Ready);
  EXPECT_EQ(seen[1].kind, fw::RunEvent::Kind::ExitRequested);
  EXPECT_TRUE(seen[1].loop_running);
  EXPECT_EQ(seen[2].kind, fw::RunEvent::Kind::Exit);
  EXPECT_FALSE(seen[2].loop_running);
}

// A socket at our instance path that another user listens on is not our running instance:
// our start must not hand its arguments and folder over to it, nor end on its word.
TEST(SingleInstance, HandsOverOnlyToTheSameUser) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  kel::testing::TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  std::string path = fw::SingleInstance::socket_path("org.example.stranger");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Another user's listener that acknowledges every start.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) ::_exit(1);
    (void)!::write(ready[1], "r", 1);
    for (;;) {
      int client = ::accept(fd, nullptr, nullptr);
      if (client < 0) continue;
      char buf[4096];
      (void)!::recv(client, buf, sizeof buf, 0);
      (void)!::send(client, "1", 1, MSG_NOSIGNAL);
      ::close(client);
    }
  }
  ::close(ready[1]);
  char r = 0;
  bool listening = ::read(ready[0], &r, 1) == 1;
  ::close(ready[0]);
  bool handed_over = true;
  std::unique_ptr<fw::SingleInstance> instance;
  if (listening) {
    auto acquired = fw::SingleInstance::acquire("org.example.stranger", {"--secret"}, nullptr, &handed_over);
    if (acquired) instance = std::move(*acquired);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::unsetenv("XDG_RUNTIME_DIR");
  ASSERT_TRUE(listening);
  EXPECT_FALSE(handed_over);
}

// One owner per folder whatever runtime folder each start computes (a shared home, a start
// without XDG_RUNTIME_DIR): a second start on the owned folder hands over to its owner; one that
// cannot reach the owner fails naming the folder and never becomes a second owner.
TEST(SingleInstance, OneOwnerPerFolderWhateverTheRuntimeFolder) {
  kel::testing::TempDir dir;
  const auto folder = dir.path() / "state";
  const auto first_runtime = dir.path() / "run-a";
  const auto second_runtime = dir.path() / "run-b";
  std::filesystem::create_directories(first_runtime);
  std::filesystem::create_directories(second_runtime);
  std::atomic<int> second_starts{0};
  bool handed_over = true;
  ::setenv("XDG_RUNTIME_DIR", first_runtime.c_str(), 1);
  auto first = fw::SingleInstance::acquire("org.example.owner", {}, [&](auto, auto) { second_starts++; }, &handed_over,
                                           folder);
  ASSERT_TRUE(first);
  ASSERT_FALSE(handed_over);

  ::setenv("XDG_RUNTIME_DIR", second_runtime.c_str(), 1);
  auto second = fw::SingleInstance::acquire("org.example.owner", {"--again"}, nullptr, &handed_over, folder);
  ASSERT_TRUE(second);
  EXPECT_TRUE(handed_over);
  for (int i = 0; i < 500 && second_starts.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(second_starts.load(), 1);

  // The owner's socket out of reach (its runtime folder is not this machine's, say).
  std::filesystem::remove(first_runtime / "org.example.owner.instance");
  handed_over = true;
  auto third = fw::SingleInstance::acquire("org.example.owner", {}, nullptr, &handed_over, folder);
  ASSERT_FALSE(third);
  EXPECT_FALSE(handed_over);
  EXPECT_NE(third.error().find("uses the state folder " + folder.string()), std::string::npos) << third.error();
  EXPECT_NE(third.error().find("(process " + std::to_string(::getpid()) + ")"), std::string::npos) << third.error();
  EXPECT_FALSE(std::filesystem::exists(second_runtime / "org.example.owner.instance")) << "no second owner listens";

  // Once the owner has gone the folder is free again.
  first->reset();
  auto fourth = fw::SingleInstance::acquire("org.example.owner", {}, [](auto, auto) {}, &handed_over, folder);
  ::unsetenv("XDG_RUNTIME_DIR");
  ASSERT_TRUE(fourth);
  EXPECT_FALSE(handed_over);
}

// The folder's lock never keeps a legitimate start out: an owner that died (kill -9, a crash)
// left its lock file with its record behind, and a folder that cannot hold the lock at all still
// lets the program start, found by its socket.
TEST(SingleInstance, AFolderLockLeftOrUnusableNeverBlocksAStart) {
  kel::testing::TempDir dir;
  ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  const auto crashed = dir.path() / "crashed";
  std::filesystem::create_directories(crashed);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t owner = ::fork();
  ASSERT_GE(owner, 0);
  if (owner == 0) {
    bool handed = false;
    auto held = fw::SingleInstance::acquire("org.example.crashed", {}, [](auto, auto) {}, &handed, crashed);
    (void)!::write(ready[1], held ? "1" : "0", 1);
    ::pause();
    ::_exit(0);
  }
  char got = 0;
  ASSERT_EQ(::read(ready[0], &got, 1), 1);
  ASSERT_EQ(got, '1');
  ::kill(owner, SIGKILL);
  ::waitpid(owner, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_TRUE(std::filesystem::exists(crashed / "instance.lock"));
  bool handed_over = true;
  auto after_crash = fw::SingleInstance::acquire("org.example.crashed", {}, [](auto, auto) {}, &handed_over, crashed);
  ASSERT_TRUE(after_crash) << after_crash.error();
  EXPECT_FALSE(handed_over);

  // Something that is not a file where the lock goes: the start goes on without the lock.
  const auto odd = dir.path() / "odd";
  std::filesystem::create_directories(odd / "instance.lock");
  handed_over = true;
  auto unlockable = fw::SingleInstance::acquire("org.example.odd", {}, [](auto, auto) {}, &handed_over, odd);
  ::unsetenv("XDG_RUNTIME_DIR");
  ASSERT_TRUE(unlockable) << unlockable.error();
  EXPECT_FALSE(handed_over);
}

// Starts at the same moment (a launcher clicked twice) end with one running instance.
TEST(SingleInstance, SimultaneousStartsLeaveOneInstance) {
  kel::testing::TempDir dir;
  ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  constexpr int kStarts = 8;
  std::vector<std::unique_ptr<fw::SingleInstance>> primaries(kStarts);
  std::atomic<int> handed{0}, failed{0}, waiting{kStarts};
  std::vector<std::thread> starts;
  starts.reserve(kStarts);
  for (int i = 0; i < kStarts; ++i)
    starts.emplace_back([&, i] {
      waiting--;
      while (waiting.load() > 0) std::this_thread::yield();
      bool handed_over = false;
      auto acquired = fw::SingleInstance::acquire("org.example.twice", {}, [](auto, auto) {}, &handed_over);
      if (!acquired) failed++;
      else if (handed_over) handed++;
      else primaries[i] = std::move(*acquired);
    });
  for (auto& t : starts) t.join();
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(handed.load(), kStarts - 1);
}

}  // namespace

// Bytes let go in steps touch nothing outside their own buffer, whatever its size and place.
TEST(ReleaseBytes, GivesBackOnlyItsOwnPages) {
  constexpr std::size_t kMiB = std::size_t(1) << 20;
  for (std::size_t size : {std::size_t(0), std::size_t(100), 3 * kMiB + 1, 8 * kMiB + 3, 9 * kMiB, 64 * kMiB + 4095}) {
    SCOPED_TRACE(size);
    fw::Bytes before(5 * kMiB + 7, 0xA5), bytes(size, 0x11), after(12 * kMiB + 1, 0x5A);
    bytes.reserve(size + size / 3);
    fw::release_bytes(bytes);
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(bytes.capacity(), 0U);
    EXPECT_EQ(std::count(before.begin(), before.end(), 0xA5), std::ptrdiff_t(before.size()));
    EXPECT_EQ(std::count(after.begin(), after.end(), 0x5A), std::ptrdiff_t(after.size()));
    fw::Bytes again(size, 0x22);  // the allocator still hands out sound memory
    EXPECT_EQ(std::count(again.begin(), again.end(), 0x22), std::ptrdiff_t(size));
  }
}
