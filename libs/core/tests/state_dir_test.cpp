/*
 * Checks which variable decides the state directory: a non-empty KELVANTO_STATE_DIR is used as it
 * is, then a non-empty APPDATA, then HOME with .config below it.
 */
#include "kelvanto/core/state_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace {

// Keeps unset apart from empty, since HOME shows the difference: unset gives ./.config, empty
// gives .config without the dot.
void set(const char* name, const std::optional<std::string>& value) {
  if (value) ::setenv(name, value->c_str(), 1);
  else ::unsetenv(name);
}

TEST(StateDir, EnvironmentOrder) {
  struct Case {
    std::optional<std::string> state, appdata, home;
    std::string expected;
  } cases[] = {
      {"/tmp/s", "/a", "/h", "/tmp/s"},
      {"", "/a", "/h", "/a/kelvanto-qvm-media"},
      {std::nullopt, "/a/", "/h", "/a/kelvanto-qvm-media"},
      {std::nullopt, "", "/h", "/h/.config/kelvanto-qvm-media"},
      {std::nullopt, "", std::nullopt, "./.config/kelvanto-qvm-media"},
      {std::nullopt, std::nullopt, "", ".config/kelvanto-qvm-media"},
      {"relative/dir", std::nullopt, "/h", "relative/dir"},
  };
  // Each case sets all three variables, so nothing carries over from the one before.
  for (const auto& c : cases) {
    set("KELVANTO_STATE_DIR", c.state);
    set("APPDATA", c.appdata);
    set("HOME", c.home);
    EXPECT_EQ(kel::resolve_state_dir().string(), c.expected);
  }
  ::unsetenv("KELVANTO_STATE_DIR");
  ::unsetenv("APPDATA");
}

}  // namespace
