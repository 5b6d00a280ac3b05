/*
 * Tables of paths pin down what counts as absolute under Windows and POSIX rules. Both rule
 * functions are checked on every platform, while is_absolute_path is compared with the table of
 * the system the test is built for.
 */
#include <gtest/gtest.h>

#include "kelvanto/platform/path_rule.hpp"

using namespace kel::platform;

TEST(WindowsAbsolutePath, Table) {
  struct Case {
    const char* path;
    bool absolute;
  } cases[] = {
      {R"(C:\Users\me\project)", true},
      {"C:/Users/me/project", true},
      {R"(c:\)", true},
      {R"(C:\Users/me)", true},
      {R"(\\server\share)", true},
      {R"(\\server\share\folder)", true},
      {"//server/share/folder", true},
      {R"(\\?\C:\Users)", true},
      {R"(\\?\UNC\server\share)", true},
      {R"(\\?\Volume{0})", true},
      {R"(\\.\COM1)", true},
      {"C:", false},
      {"C:Users", false},
      {R"(\Users\me)", false},
      {"/Users/me", false},
      {R"(\\server)", false},
      {R"(\\server\)", false},
      {R"(\\)", false},
      {"project", false},
      {R"(.\project)", false},
      {R"(..\project)", false},
      {"", false},
      {R"(1:\x)", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_windows_absolute(c.path), c.absolute) << c.path;
#ifdef _WIN32
    EXPECT_EQ(is_absolute_path(c.path), c.absolute) << c.path;
#endif
  }
}

// Nothing but a leading slash counts: ~/x is relative, since it is a shell that expands the tilde.
TEST(PosixAbsolutePath, Table) {
  struct Case {
    const char* path;
    bool absolute;
  } cases[] = {{"/", true}, {"/home/me", true}, {"//x", true}, {"home", false},
               {"./home", false}, {"", false}, {R"(C:\x)", false}, {"~/x", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(is_posix_absolute(c.path), c.absolute) << c.path;
#ifndef _WIN32
    EXPECT_EQ(is_absolute_path(c.path), c.absolute) << c.path;
#endif
  }
}
