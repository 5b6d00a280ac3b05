/*
 * Runs the autostart commands against a real XDG entry file inside the test's temporary folder.
 * The commands answer the state that holds afterwards, so false means off, whether that was asked
 * for or enabling failed; only bad arguments reject. The location comes from XDG_CONFIG_HOME or
 * HOME, which are process-wide, so the tests set them and put them back out of the way afterwards.
 */
#include "kelvanto/framework/xdg_autostart.hpp"

#include "support.hpp"

using namespace kel;
using namespace kel::desktop;
using namespace kel::desktop::testing;

namespace {

// The headless application with the real XDG autostart entry in place of its in-memory one.
class XdgHeadlessApp : public fw::headless::HeadlessApp {
 public:
  // The program path contains a space on purpose, so the written Exec value is correct only when
  // it is quoted.
  XdgHeadlessApp() : HeadlessApp(guarded_builder()), autostart_("kelvanto-desktop", "Kelvanto", "/opt/Kelvanto Desktop/kelvanto-desktop") {}
  fw::Autostart& autostart() override { return autostart_; }

 private:
  fw::XdgAutostart autostart_;
};

class AutostartTest : public DesktopTest {
 protected:
  // app_ is already constructed when this body runs. The tests therefore rely on the entry path
  // being worked out at each use; a path fixed in the constructor would miss this folder.
  AutostartTest() { ::setenv("XDG_CONFIG_HOME", (state_.path() / "config").c_str(), 1); }
  ~AutostartTest() override { ::unsetenv("XDG_CONFIG_HOME"); }
  fs::path entry() const { return state_.path() / "config" / "autostart" / "kelvanto-desktop.desktop"; }
  XdgHeadlessApp app_;
};

TEST_F(AutostartTest, EnablingWritesTheEntryAndDisablingRemovesIt) {
  EXPECT_EQ(call(app_, "get_autostart").json, "false");
  EXPECT_EQ(call(app_, "set_autostart", R"({"enabled":true})").json, "true");
  EXPECT_EQ(read_text(entry()),
            "[Desktop Entry]\nType=Application\nName=Kelvanto\nExec=\"/opt/Kelvanto Desktop/kelvanto-desktop\"\n"
            "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
  EXPECT_EQ(call(app_, "get_autostart").json, "true");
  // Enabling again keeps one entry.
  EXPECT_EQ(call(app_, "set_autostart", R"({"enabled":true})").json, "true");

  // The false here is the new state, not a failure, which is why the file's absence is checked as
  // well.
  EXPECT_EQ(call(app_, "set_autostart", R"({"enabled":false})").json, "false");
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(call(app_, "get_autostart").json, "false");
  // Disabling when off is no failure.
  EXPECT_EQ(call(app_, "set_autostart", R"({"enabled":false})").json, "false");
}

TEST_F(AutostartTest, AnEntryHiddenByTheDesktopCountsAsOff) {
  fs::create_directories(entry().parent_path());
  // The file exists, so a check for existence alone would wrongly answer true; the Hidden key has
  // to be read.
  write_text(entry(), "[Desktop Entry]\nType=Application\nExec=x\nHidden=true\n");
  EXPECT_EQ(call(app_, "get_autostart").json, "false");
  // Enabling replaces it with a live entry.
  EXPECT_EQ(call(app_, "set_autostart", R"({"enabled":true})").json, "true");
}

TEST_F(AutostartTest, FailuresAnswerTheStateInsteadOfRejecting) {
  // An entry that cannot be read: the question fails, the answer is false.
  fs::create_directories(entry());
  EXPECT_EQ(call(app_, "get_autostart").json, "false");
  // The entry path is an empty directory at this point, which remove can delete.
  fs::remove(entry());
  // A configuration folder below a plain file: enabling fails, and the answer says off.
  write_text(state_.path() / "blocker", "x");
  ::setenv("XDG_CONFIG_HOME", (state_.path() / "blocker" / "config").c_str(), 1);
  EXPECT_EQ(call(app_, "set_autostart", R"({"enabled":true})").json, "false");
}

TEST_F(AutostartTest, ArgumentErrorsAreRefusedBeforeTheBody) {
  // The last body shows that argument names are case-sensitive: "Enabled" counts as missing.
  for (const char* body : {"{}", R"({"enabled":"yes"})", R"({"Enabled":true})"}) {
    auto a = call(app_, "set_autostart", body);
    EXPECT_TRUE(is_invalid_argument(a, "set_autostart", "enabled")) << a.json;
  }
  EXPECT_FALSE(fs::exists(entry()));
}

TEST_F(AutostartTest, TheEntryFallsBackToHomeConfig) {
  ::unsetenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // Copied before HOME is changed, because setenv may invalidate the pointer that getenv returned.
  std::string old_home = home ? home : "";
  ::setenv("HOME", (state_.path() / "home").c_str(), 1);
  fw::XdgAutostart autostart("kelvanto-desktop", "Kelvanto", "/usr/bin/kelvanto-desktop");
  EXPECT_EQ(autostart.entry_path().value(), state_.path() / "home" / ".config" / "autostart" / "kelvanto-desktop.desktop");
  ::setenv("HOME", old_home.c_str(), 1);
}

// Two layers of escaping apply. Quoting turns $ into \$, and the string value then doubles the
// backslash, giving \\$; a single backslash becomes two and then four. A percent sign is doubled
// because it starts a field code, and a line break is refused.
TEST(DesktopExecValue, QuotesAndEscapesTheProgramPath) {
  struct Case {
    const char* path;
    const char* exec;  // null: refused
  } cases[] = {
      {"/usr/bin/kelvanto", R"("/usr/bin/kelvanto")"},
      {"/opt/My App/run", R"("/opt/My App/run")"},
      {"/opt/a$b", R"("/opt/a\\$b")"},
      {"/opt/a\"b", R"("/opt/a\\"b")"},
      {"/opt/a`b", R"("/opt/a\\`b")"},
      {"/opt/a\\b", R"("/opt/a\\\\b")"},
      {"/opt/100%/run", R"("/opt/100%%/run")"},
      {"/opt/a\nb", nullptr},
  };
  for (const auto& c : cases) {
    auto exec = fw::desktop_exec_value(c.path);
    if (!c.exec) {
      EXPECT_FALSE(exec) << c.path;
    } else {
      ASSERT_TRUE(exec) << c.path;
      EXPECT_EQ(*exec, c.exec);
    }
  }
}

}  // namespace
