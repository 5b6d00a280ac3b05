/*
 * Runs the system opener against a script that takes the place of xdg-open, found through a PATH
 * that SetUp changes and TearDown restores. The script's log is read right after open returns, so
 * the tests depend on open waiting for the launcher to end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kelvanto/platform/opener.hpp"

using namespace kel::platform;
namespace fs = std::filesystem;

namespace {

// A stand-in `xdg-open` first on PATH that writes its arguments, one a line, and exits with the
// status given in the environment.
class OpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kel-opener-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    // The argument count follows the arguments, so a target split in two would show as 2 even if
    // its text looked right.
    std::ofstream(dir_ / "xdg-open") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$OPENER_LOG\"\n"
                                        "printf '%s\\n' \"$#\" >> \"$OPENER_LOG\"\nexit \"${OPENER_EXIT:-0}\"\n";
    fs::permissions(dir_ / "xdg-open", fs::perms::owner_all);
    // Copied into a string because the setenv below may invalidate what getenv returned.
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
    ::setenv("OPENER_LOG", (dir_ / "log").c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    ::unsetenv("OPENER_EXIT");
    fs::remove_all(dir_);
  }
  std::string log() {
    std::ifstream in(dir_ / "log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
  std::string old_path_;
};

}  // namespace

TEST_F(OpenerTest, HandsTheTargetAsOneArgumentWithoutAShell) {
  // A shell would split this at the semicolon and run touch, creating pwned in the working
  // directory.
  const std::string target = "https://example.com/a b;$(touch pwned)`id`&x|y";
  ASSERT_TRUE(system_opener()->open(target));
  EXPECT_EQ(log(), target + "\n1\n");
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(OpenerTest, ANonZeroExitIsAFailure) {
  ::setenv("OPENER_EXIT", "4", 1);
  auto status = system_opener()->open("/tmp");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "xdg-open failed with exit status 4");
}

TEST_F(OpenerTest, AMissingLauncherIsAFailure) {
  ::setenv("PATH", dir_.c_str(), 1);
  // PATH is now this folder alone, so with the script gone no installed xdg-open is found in its
  // place.
  fs::remove(dir_ / "xdg-open");
  auto status = system_opener()->open("/tmp");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().rfind("Could not start xdg-open: ", 0), 0u) << status.error();
}
