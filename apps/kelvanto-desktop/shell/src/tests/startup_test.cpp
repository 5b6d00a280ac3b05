/*
 * Tests the start of the program: the script of page globals, the start id, the port, the thread
 * that builds the context, the exit code of a failed start, the main window and the handover to a
 * running instance. run_program takes the function that runs the app, so the tests pass a lambda
 * that looks at the headless app or only notes that it was called. The handover needs two
 * processes and forks them. Temporary folders carry the process id, which keeps test runs at the
 * same time apart.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "app/main_window.hpp"
#include "app/startup.hpp"
#include "branding/logo_choice.hpp"
#include "kelvanto/framework/headless.hpp"
#include "kelvanto/framework/single_instance.hpp"

using namespace kel;
namespace fs = std::filesystem;

namespace {

fw::WindowSpec window_spec(std::string label, std::string url) {
  fw::WindowSpec spec;
  spec.label = std::move(label);
  spec.url = std::move(url);
  return spec;
}

// Token and start id have the lengths a real start gives them, 64 and 32 characters. The one port
// must appear in both the http and the ws address.
TEST(Startup, PageGlobalsScriptIsOneLineOfFiveAssignments) {
  std::string token(64, 'a');
  std::string start(32, 'b');
  EXPECT_EQ(app::page_globals_script(51234, token, "linux", start),
            "window.__KELVANTO_HTTP__=\"http://127.0.0.1:51234\";window.__KELVANTO_WS__=\"ws://127.0.0.1:51234\";"
            "window.__KELVANTO_API_TOKEN__=\"" + token + "\";window.__KELVANTO_PLATFORM__=\"linux\";"
            "window.__KELVANTO_START_ID__=\"" + start + "\";");
}

// Each start of the program has an id of its own, so the page can tell an earlier start's work.
TEST(Startup, EachStartIdIsNew) {
  auto first = app::make_start_id();
  auto second = app::make_start_id();
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(std::regex_match(*first, std::regex("^[0-9a-f]{32}$"))) << *first;
  EXPECT_NE(*first, *second);
}

// Neither 0 nor the fallback port counts as a successful pick.
TEST(Startup, PortIsAFreeLoopbackPort) {
  auto port = app::pick_port();
  EXPECT_NE(port, 0);
  EXPECT_NE(port, app::kFallbackPort);
}

TEST(Startup, ContextIsBuiltOnAThreadWithEightMebibytes) {
  std::size_t stack = 0;
  // The lambda runs on the thread under test, so pthread_self() names that thread and not the
  // test's. The size is written to a local of the test, which is read only after the call has
  // returned.
  auto built = app::build_context_on_thread([&] {
    pthread_attr_t attr;
    // Fills attr with the values of the running thread; the call allocates, hence the destroy
    // below.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return manifest::build_application_context(nullptr);
  });
  EXPECT_TRUE(built.has_value());
  EXPECT_EQ(stack, app::kContextStackBytes);
}

TEST(Startup, FailingContextBuildExits101BeforeAnyWindow) {
  bool runner_called = false;
  app::StartOptions options;
  options.build_context = []() -> manifest::ApplicationContext { throw std::runtime_error("no context"); };
  // The runner would return 0, so 101 can only come from the failed context, and the exception
  // must not leave run_program.
  int code = app::run_program([&](const fw::Builder&) { runner_called = true; return 0; }, std::move(options));
  EXPECT_EQ(code, 101);
  EXPECT_FALSE(runner_called);
}

TEST(Startup, MainWindowGetsGlobalsThenBrandInOneScript) {
  fs::path state_dir = fs::temp_directory_path() / ("kel-globals-" + std::to_string(::getpid()));
  // A process id can come round again, so a folder left by an earlier run is removed first.
  fs::remove_all(state_dir);
  ::setenv("KELVANTO_STATE_DIR", state_dir.c_str(), 1);
  std::optional<fw::headless::RecordedWindow> window;
  app::StartOptions options;
  options.build_context = [] { return manifest::build_application_context(nullptr); };
  int code = app::run_program(
      [&](fw::Builder b) {
        fw::headless::HeadlessApp h(std::move(b));
        // A failed start leaves `window` empty and returns 101, so the checks after run_program
        // report it.
        if (!h.start()) return 101;
        // Copied out here because the app ends with this lambda.
        window = h.recorded_window("main");
        h.exit(0);
        return h.exit_code();
      },
      std::move(options));
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->spec.url, "index.html");
  EXPECT_EQ(window->spec.width, 1360);
  EXPECT_EQ(window->spec.min_height, 640);
  ASSERT_EQ(window->spec.init_scripts.size(), 1u);
  // The logo's base64 is checked apart: std::regex matches a repetition by recursion, one frame per
  // character, and a logo of some kilobytes overflows the stack of an unoptimised build.
  const std::string& init = window->spec.init_scripts[0];
  const std::string logo_start = "\"logo_data_url\":\"data:image/png;base64,";
  const std::string end = "\"}};";
  size_t logo = init.find(logo_start);
  ASSERT_NE(logo, std::string::npos) << init.substr(0, 400);
  // Guards the subtraction for the base64 length below: in a script too short for both parts, the
  // unsigned result would wrap round to a huge number.
  ASSERT_GE(init.size(), logo + logo_start.size() + end.size()) << init.substr(0, 400);
  // Cuts the script in three: the head up to and including `base64,`, the picture data, and the
  // closing `"}};`. The head's pattern ends at the same comma, so no character goes unchecked
  // between the parts.
  std::string head = init.substr(0, logo + logo_start.size());
  std::string base64 = init.substr(head.size(), init.size() - head.size() - end.size());
  std::regex shape(
      "^window\\.__KELVANTO_HTTP__=\"http://127\\.0\\.0\\.1:[0-9]+\";window\\.__KELVANTO_WS__=\"ws://127\\.0\\.0\\.1:[0-9]+\";"
      "window\\.__KELVANTO_API_TOKEN__=\"[0-9a-f]{64}\";window\\.__KELVANTO_PLATFORM__=\"linux\";"
      "window\\.__KELVANTO_START_ID__=\"[0-9a-f]{32}\";window\\.__KELVANTO_STARTUP_BRAND__=\\{\"enterprise\":\"[^\"]*\",\"brand\":\\{\"schema_version\":1,"
      "\"name\":\"岚禾电视台智能助手\",\"logo_data_url\":\"data:image/png;base64,$");
  EXPECT_TRUE(std::regex_match(head, shape)) << init.substr(0, 400);
  EXPECT_EQ(init.substr(init.size() - end.size()), end);
  EXPECT_FALSE(base64.empty());
  EXPECT_EQ(base64.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="), std::string::npos)
      << base64.substr(0, 200);
  ::unsetenv("KELVANTO_STATE_DIR");
  fs::remove_all(state_dir);
}

TEST(Startup, ClosingTheMainWindowHidesItAndASecondCallShowsIt) {
  fw::Builder b;
  fw::headless::HeadlessApp h(std::move(b));
  ASSERT_TRUE(app::create_main_window(h, "", branding::default_startup_brand(), std::nullopt));
  ASSERT_TRUE(h.create_window(window_spec("contract-portal", "https://portal.example/")));
  h.simulate_close_requested("main");
  // A second request meets a window that is already hidden and must leave it hidden, not close it.
  h.simulate_close_requested("main");
  auto w = h.recorded_window("main");
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->visible);
  // The portal does not outlive the main window's closing: it is gone, not hidden.
  EXPECT_FALSE(h.recorded_window("contract-portal"));
  app::on_second_instance(h, {"--whatever"}, "/");
  // Read again, as the earlier record is a copy from before the call.
  w = h.recorded_window("main");
  EXPECT_TRUE(w->visible);
  EXPECT_TRUE(w->focused);
  EXPECT_EQ(w->unminimized, 1);
}

// A second start hands over to the running instance and exits 0 without a window of its own.
TEST(Startup, SecondStartExitsZero) {
  fs::path runtime_dir = fs::temp_directory_path() / ("kel-instance-" + std::to_string(::getpid()));
  fs::create_directories(runtime_dir);
  // Inside the runtime folder, so that one removal at the end clears both.
  fs::path state_dir = runtime_dir / "state";
  ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
  ::setenv("KELVANTO_STATE_DIR", state_dir.c_str(), 1);
  auto start = [] {
    pid_t pid = ::fork();
    // The child leaves through _exit, so it never returns into the test runner and does not run
    // the parent's exit handlers or flush its buffered output a second time.
    if (pid == 0) {
      app::StartOptions options;
      options.build_context = [] { return manifest::build_application_context(nullptr); };
      ::_exit(app::run_program(fw::headless::run, std::move(options)));
    }
    return pid;
  };
  pid_t first = start();
  auto socket = fw::SingleInstance::socket_path(std::string(manifest::kIdentifier));
  // Waits up to 200 times 25 ms, 5 seconds. A second start made before the socket exists could
  // become the first instance itself.
  for (int i = 0; i < 200 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_TRUE(fs::exists(socket));
  pid_t second = start();
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 400 && done == 0; ++i) {
    // WNOHANG gives 0 while the child still runs. After 400 rounds, about 10 seconds, the child is
    // killed, and the check of `done` fails instead of the test hanging.
    done = ::waitpid(second, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  if (done == 0) ::kill(second, SIGKILL);
  EXPECT_EQ(done, second);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // 0 means that the child has not ended; its process id here would mean that it had.
  EXPECT_EQ(::waitpid(first, &status, WNOHANG), 0) << "the first instance must live on";
  ::kill(first, SIGKILL);
  ::waitpid(first, &status, 0);
  ::unsetenv("KELVANTO_STATE_DIR");
  // The killed instance's service ends with it, but a moment later: until then it may still
  // write into the state folder, and one removal can find a folder that just got a new file.
  std::error_code ec;
  for (int i = 0; i < 200; ++i) {
    // The error code form does not throw, so a removal that fails is simply tried again, for up to
    // about 5 seconds.
    fs::remove_all(runtime_dir, ec);
    if (!ec && !fs::exists(runtime_dir)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_FALSE(fs::exists(runtime_dir));
}

}  // namespace
