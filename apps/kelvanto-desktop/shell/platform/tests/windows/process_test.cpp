/*
 * Runs the process launcher against real child processes: argument quoting, exit codes, failed
 * starts, stopping a process tree, capture limits and the program search. Most tests build a spec
 * with child_spec, spawn the helper program, and then let capture drain its pipes or read a single
 * line from them. The helper's first argument picks its behaviour. The tree tests must learn the
 * grandchild's id and see it running before they stop the child, or its later absence would prove
 * nothing.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvanto/platform/process.hpp"
#include "kelvanto/platform/win32.hpp"

using namespace kel::platform;

namespace {

ProcessSpec child_spec(std::vector<std::string> args) {
  ProcessSpec spec;
  // The full path contains a separator, so spawn starts exactly this file without the system's
  // search; the tests must run from the folder that holds the helper.
  spec.program = std::filesystem::current_path() / KEL_WINDOWS_TEST_CHILD;
  spec.args = std::move(args);
  spec.env = win::environment();
  spec.out = Stream::pipe();
  spec.err = Stream::pipe();
  return spec;
}

// With a wait of 0 this only polls: false then means the process is still running.
bool process_ends(DWORD pid, DWORD wait_ms) {
  win::Handle h(::OpenProcess(SYNCHRONIZE, FALSE, pid));
  if (!h) return true;  // already gone
  return ::WaitForSingleObject(h.get(), wait_ms) == WAIT_OBJECT_0;
}

TEST(WindowsProcess, ArgumentsArriveUnchangedThroughTheCommandLine) {
  // The cases the command-line quoting must survive: blanks, quotes, backslashes before a quote
  // and at the end, empty, and text beyond ASCII.
  const std::vector<std::string> args = {"a b", "quote\"d", "back\\slash\\", "end\\\\\"", "", "岚禾 台", "-x;&|"};
  std::vector<std::string> argv = {"args"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto child = system_processes().spawn(child_spec(argv));
  ASSERT_TRUE(child) << child.error().text;
  auto run = capture(**child, {std::chrono::seconds(20), 4096, false});
  ASSERT_EQ(run.outcome, CapturedRun::Outcome::Exited);
  EXPECT_TRUE(run.status.success());
  std::string expected;
  for (const auto& a : args) expected += a + "\n";
  EXPECT_EQ(run.out, expected);
}

TEST(WindowsProcess, ExitCodesAndMissingPrograms) {
  auto child = system_processes().spawn(child_spec({"exit", "7"}));
  ASSERT_TRUE(child);
  auto run = capture(**child, {std::chrono::seconds(20), 4096, false});
  EXPECT_EQ(run.status.text(), "exit code: 7");

  ProcessSpec missing = child_spec({});
  missing.program = "C:\\kel-no-such-folder\\qvm.exe";
  auto failed = system_processes().spawn(missing);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().os_error == ERROR_PATH_NOT_FOUND || failed.error().os_error == ERROR_FILE_NOT_FOUND);
  EXPECT_NE(failed.error().text.find("(os error " + std::to_string(failed.error().os_error) + ")"), std::string::npos);
}

// The grandchild's id, the first line the child prints.
DWORD grandchild_of(Process& child) {
  std::string line;
  char c = 0;
  // The descriptor still owns this handle, so it must not be closed here.
  const auto out = reinterpret_cast<HANDLE>(::_get_osfhandle(child.stdout_fd()));
  DWORD got = 0;
  while (::ReadFile(out, &c, 1, &got, nullptr) && got == 1 && c != '\n') line += c;
  // stoul stops at the first character that is not a digit, so a carriage return left at the end
  // does no harm; an empty line makes it throw.
  return std::stoul(line);
}

TEST(WindowsProcess, StoppingTheChildEndsItsWholeTree) {
  auto child = system_processes().spawn(child_spec({"tree"}));
  ASSERT_TRUE(child) << child.error().text;
  const DWORD grandchild = grandchild_of(**child);
  ASSERT_FALSE(process_ends(grandchild, 0));

  ASSERT_TRUE((*child)->signal_tree(0));
  EXPECT_TRUE(process_ends(static_cast<DWORD>((*child)->id()), 5000));
  EXPECT_TRUE(process_ends(grandchild, 5000)) << "the grandchild outlived the stop";
  // Stopping an ended tree is not an error.
  EXPECT_TRUE((*child)->signal_tree(0));
}

// A grandchild whose parent ended is no longer found through its parent; its job still holds it.
TEST(WindowsProcess, StoppingEndsWhatTheChildLeftBehind) {
  for (const bool dies_with_us : {false, true}) {
    SCOPED_TRACE(dies_with_us ? "dies with us" : "on its own");
    ProcessSpec spec = child_spec({"orphan"});
    spec.die_with_parent = dies_with_us;
    auto child = system_processes().spawn(spec);
    ASSERT_TRUE(child) << child.error().text;
    const DWORD grandchild = grandchild_of(**child);
    // The child has to be gone before the stop, otherwise taskkill could still reach the
    // grandchild through it and the job would not be put to the test.
    ASSERT_TRUE(process_ends(static_cast<DWORD>((*child)->id()), 5000));
    ASSERT_FALSE(process_ends(grandchild, 0));

    ASSERT_TRUE((*child)->signal_tree(0));
    EXPECT_TRUE(process_ends(grandchild, 5000)) << "the orphaned grandchild outlived the stop";
  }
}

TEST(WindowsProcess, CaptureEndsAnOverrunAndReapsTheChild) {
  auto child = system_processes().spawn(child_spec({"sleep"}));
  ASSERT_TRUE(child);
  auto run = capture(**child, {std::chrono::milliseconds(300), 1024, false});
  EXPECT_EQ(run.outcome, CapturedRun::Outcome::Timeout);
  EXPECT_TRUE(run.reaped);
  // The status stays available after capture, because the process object keeps its handle and
  // stores the first status it reads.
  auto status = (*child)->try_wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->has_value());
}

TEST(WindowsProcess, BareNamesAreFoundByTheSystemSearch) {
  auto cmd = find_on_path("cmd");
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->filename().wstring().size(), 7u);  // cmd.exe, in whatever case the system has it
  EXPECT_FALSE(find_on_path("kel-no-such-program"));
  // A name with a separator is refused before any search.
  EXPECT_FALSE(find_on_path("C:\\Windows\\cmd"));
}

}  // namespace
