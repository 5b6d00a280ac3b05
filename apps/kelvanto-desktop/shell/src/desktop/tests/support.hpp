#pragma once
// Test support: a headless application whose page calls go through the program's real guard,
// dispatcher and command table; a private state folder; and recording platform fakes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "bridge/dispatcher.hpp"
#include "desktop/desktop.hpp"
#include "kelvanto/framework/headless.hpp"
#include "kelvanto/testing/temp_dir.hpp"

namespace kel::desktop::testing {

namespace fs = std::filesystem;

inline fw::Builder guarded_builder() {
  fw::Builder b;
  b.invoke_handler = kel::bridge::invoke_guard;
  return b;
}

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

using kel::testing::TempDir;

class DesktopTest : public ::testing::Test {
 protected:
  DesktopTest() { ::setenv("KELVANTO_STATE_DIR", (state_.path() / "state").c_str(), 1); }
  ~DesktopTest() override { ::unsetenv("KELVANTO_STATE_DIR"); }

  // The recording fakes as the app's desktop platform.
  DesktopPlatform fakes() const { return {execution_state_, title_bar_, opener_, keep_awake_period_}; }
  void manage_fakes(fw::App& app) const { app.manage(std::make_shared<DesktopPlatform>(fakes())); }

  // A call from the main page.
  fw::Answer call(fw::headless::HeadlessApp& app, const std::string& name, const std::string& args = "{}") {
    return app.simulate_invoke("main", std::string(fw::kAppOrigin), name, args);
  }

  fs::path state_dir() const { return state_.path() / "state"; }

  TempDir state_;
  std::shared_ptr<platform::FakeExecutionState> execution_state_ = std::make_shared<platform::FakeExecutionState>();
  std::shared_ptr<platform::FakeTitleBar> title_bar_ = std::make_shared<platform::FakeTitleBar>();
  std::shared_ptr<platform::FakeOpener> opener_ = std::make_shared<platform::FakeOpener>();
  // Far longer than any test: a worker that slept through its period would hang the test.
  std::chrono::milliseconds keep_awake_period_ = std::chrono::hours(1);
};

// Whether `answer` is the framework's invalid-arguments rejection for `key` of `command`.
inline bool is_invalid_argument(const fw::Answer& answer, const std::string& command, const std::string& key) {
  std::string prefix = json::quote(fw::invalid_args_text(command, key, ""));
  prefix.pop_back();  // the closing quote: the decoder's reason follows
  return answer.kind == fw::Answer::Kind::Reject && answer.json.rfind(prefix, 0) == 0;
}

}  // namespace kel::desktop::testing
