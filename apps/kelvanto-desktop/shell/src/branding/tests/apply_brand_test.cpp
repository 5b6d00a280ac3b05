/*
 * Sends the `set_desktop_brand` command to a headless app and checks what it changed: window title
 * and icon, tray, held brand, brand file and desktop launcher. The fixture points the environment
 * at a temporary folder, opens the `main` window and the tray, and hands the app the shared state
 * the command works on. Each test then passes JSON through `call` and compares the recorded app,
 * the slot in `held_` and the files on disk. The failing cases also fix the order of the command's
 * steps, by checking which effects are already there when the error comes back.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>

#include <functional>
#include <fstream>

#include "branding/branding.hpp"
#include "kelvanto/framework/headless.hpp"
#include "kelvanto/manifest/manifest.hpp"
#include "kelvanto/testing/temp_dir.hpp"
#include "support.hpp"

namespace kel::branding {
namespace {

using fw::Answer;
using kel::json::Json;

const std::string kProduct(kel::manifest::kProductName);

fw::Builder branding_only() {
  fw::Builder builder;
  // Four RGBA pixels need 2 x 2 x 4 = 16 bytes. A width of 2 is how the tests later recognise the
  // default icon, as the logo they apply is 5 x 3.
  builder.config.default_icon = fw::Icon{2, 2, std::vector<std::uint8_t>(16, 0x44)};
  // Looks the command up by name and replies from its body; an unknown name gets no reply here and
  // returns false.
  builder.invoke_handler = [](fw::App& app, fw::InvokeCall& call) {
    for (const auto& command : branding_commands()) {
      if (command.name != call.name) continue;
      kel::bridge::Args args(app, call, command.name);
      call.reply(command.body(args));
      return true;
    }
    return false;
  };
  return builder;
}

// Holds one app with its window, tray and brand state for each test. `SetUp` must change the
// environment before a command runs, and `TearDown` puts it back.
class SetDesktopBrand : public ::testing::Test {
 protected:
  void SetUp() override {
    // Everything the command touches lives in the test's folder, the user's desktop included.
    for (const char* name : {"KELVANTO_STATE_DIR", "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "KELVANTO_LANG"})
      saved_.emplace_back(name, getenv(name) ? std::optional<std::string>(getenv(name)) : std::nullopt);
    ::setenv("KELVANTO_STATE_DIR", state().c_str(), 1);
    ::setenv("HOME", (dir_.path() / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);
    ::setenv("KELVANTO_LANG", "en-US", 1);
    fw::WindowSpec window;
    window.label = "main";
    window.title = kProduct;
    ASSERT_TRUE(app_.create_window(window));
    fw::TraySpec tray;
    tray.id = "kelvanto-tray";
    // Read while `SetUp` runs, so a derived fixture has to clear the flag before calling this one.
    if (with_tray_) {
      ASSERT_TRUE(app_.create_tray(tray));
    }
    // The fixture keeps its own pointer to the managed state, which lets tests read or poison the
    // slot the command uses.
    app_.manage(held_);
    // The locale is read from the environment at each call, so a test can change `KELVANTO_LANG`
    // between two commands. The menu text carries both locale and name, which shows what the menu
    // was last built from.
    app_.manage(std::make_shared<BrandShell>(BrandShell{
        "kelvanto-tray", [] { return std::string(getenv("KELVANTO_LANG")); },
        [](const std::string& locale, const std::string& name) {
          return std::vector<fw::MenuItem>{{"open", locale + " Open " + name, true}};
        }}));
  }
  void TearDown() override {
    // Restores in place, or unsets what was unset before; otherwise later tests in the same
    // process would inherit paths into a deleted folder.
    for (const auto& [name, value] : saved_) value ? (void)::setenv(name, value->c_str(), 1) : (void)::unsetenv(name);
  }
  std::filesystem::path state() const { return dir_.path() / "state"; }
  // Invokes the command from the app's own origin. The answer holds JSON text either way: `null`
  // on success, a quoted message on refusal.
  Answer call(const Json& args, const std::string& window = "main") {
    return app_.simulate_invoke(window, std::string(fw::kAppOrigin), "set_desktop_brand", args.dump(), true, window);
  }
  // Leaves out `theme`, which is optional; an empty `logo` stands for no logo.
  Json brand_json(const std::string& name, const std::string& logo = "") {
    return Json{{"schema_version", 1}, {"name", name}, {"logo_data_url", logo}};
  }
  std::string title() { return app_.recorded_window("main")->spec.title; }
  // The product's launcher on the test's desktop, starting this very program.
  std::string launcher_text() {
    return "[Desktop Entry]\nType=Application\nName=" + kProduct + "\nExec=" +
           std::filesystem::read_symlink("/proc/self/exe").string() + "\n";
  }
  // Puts a launcher under the redirected `HOME`. The failure tests read it again afterwards to
  // prove that the shortcut run did not rewrite it.
  std::filesystem::path desktop_launcher() {
    const auto path = dir_.path() / "home" / "Desktop" / (kProduct + ".desktop");
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << launcher_text();
    return path;
  }
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::optional<fw::Icon> window_icon() { return app_.recorded_window("main")->spec.icon; }

  // Declared first and therefore destroyed last, after the app and the state that may use paths
  // inside it.
  kel::testing::TempDir dir_;
  bool with_tray_ = true;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
  fw::headless::HeadlessApp app_{branding_only()};
  std::shared_ptr<DesktopBrand> held_ = std::make_shared<DesktopBrand>();
  const std::string site_ = builtin_enterprise_address();
};

TEST_F(SetDesktopBrand, AppliesToWindowTrayFileAndState) {
  const auto png = testing::png_file(5, 3);
  // The address is sent with two extra slashes, while the expected brand below carries `site_`
  // without them.
  auto answer = call({{"enterprise", site_ + "//"}, {"brand", brand_json("Acme TV", testing::data_url(png))}});
  ASSERT_EQ(answer.json, "null") << answer.json;
  EXPECT_EQ(title(), "Acme TV");
  ASSERT_TRUE(window_icon());
  EXPECT_EQ(window_icon()->width, 5u);
  EXPECT_EQ(window_icon()->rgba, testing::rgba_pixels(5, 3));
  EXPECT_EQ(app_.tray_tooltip("kelvanto-tray"), "Acme TV");
  EXPECT_EQ(app_.tray_icon("kelvanto-tray")->rgba, testing::rgba_pixels(5, 3));
  EXPECT_EQ(app_.tray_menu("kelvanto-tray").at(0).text, "en-US Open Acme TV");
  StartupBrand expected = testing::brand_of(site_, "Acme TV", testing::data_url(png));
  EXPECT_EQ(**held_->slot.lock(), expected) << "stored without the trailing slashes";
  EXPECT_EQ(load_desktop_brand(state(), site_), expected);

  // The same brand again: the shortcuts are synchronised, nothing else is touched.
  ASSERT_TRUE(app_.window("main")->set_title("changed meanwhile"));
  ::setenv("KELVANTO_LANG", "zh-CN", 1);
  EXPECT_EQ(call({{"enterprise", site_}, {"brand", brand_json("Acme TV", testing::data_url(png))}}).json, "null");
  // Applying the brand again would have restored "Acme TV" here and put "zh-CN" in the menu below,
  // so both old values show that the equal brand was skipped.
  EXPECT_EQ(title(), "changed meanwhile");
  EXPECT_EQ(app_.tray_menu("kelvanto-tray").at(0).text, "en-US Open Acme TV");

  // A theme alone makes it a changed brand; the menu follows the locale of the moment.
  Json themed = brand_json("Acme TV", testing::data_url(png));
  themed["theme"] = Json{{"color", "#102030"}, {"mode", "dark"}};
  EXPECT_EQ(call({{"enterprise", site_}, {"brand", themed}}).json, "null");
  EXPECT_EQ(title(), "Acme TV");
  EXPECT_EQ(app_.tray_menu("kelvanto-tray").at(0).text, "zh-CN Open Acme TV");
  {
    // The block ends the lock's life before the next command, which takes the same slot.
    auto held = held_->slot.lock();
    EXPECT_TRUE(**held && (**held)->brand.theme);
  }

  // No brand: the product name and the default icons return, the file goes.
  EXPECT_EQ(call({{"enterprise", ""}, {"brand", nullptr}}).json, "null");
  EXPECT_EQ(title(), kProduct);
  EXPECT_EQ(window_icon()->width, 2u);
  EXPECT_EQ(app_.tray_icon("kelvanto-tray")->width, 2u);
  EXPECT_EQ(app_.tray_tooltip("kelvanto-tray"), kProduct);
  EXPECT_FALSE(std::filesystem::exists(state() / "desktop-brand.json"));
  EXPECT_FALSE(**held_->slot.lock());
}

TEST_F(SetDesktopBrand, RefusalsNameTheirCause) {
  const std::string prefix = "invalid args `";
  struct Case {
    Json args;
    std::string window;
    std::string error_start;
  };
  // Each row breaks one rule: the calling window, the address, a blank name, a missing key, a
  // brand of the wrong type, and an array with two of the record's four fields.
  const std::vector<Case> cases = {
      {{{"enterprise", site_}, {"brand", brand_json("Acme")}}, "portal", "Desktop branding requires the main window"},
      {{{"enterprise", "https://other.example"}, {"brand", brand_json("Acme")}}, "main",
       "Desktop brand does not match the enterprise service"},
      {{{"enterprise", site_}, {"brand", brand_json(" ")}}, "main", "Desktop brand name is invalid"},
      {{{"brand", nullptr}}, "main", "invalid args `enterprise` for command `set_desktop_brand`"},
      {{{"enterprise", site_}, {"brand", "Acme"}}, "main", "invalid args `brand` for command `set_desktop_brand`"},
      {{{"enterprise", site_}, {"brand", Json::array({1, "Acme"})}}, "main",
       "invalid args `brand` for command `set_desktop_brand`: invalid length 2, expected struct BrandPolicy with 4 elements"},
  };
  for (const auto& c : cases) {
    auto answer = call(c.args, c.window);
    ASSERT_EQ(answer.kind, Answer::Kind::Reject) << c.args.dump();
    // The refusal is a JSON string, so it is parsed first. Comparing only the length of
    // `error_start` lets a message continue after the part that matters.
    EXPECT_EQ(Json::parse(answer.json).get<std::string>().substr(0, c.error_start.size()), c.error_start) << answer.json;
  }
  EXPECT_EQ(title(), kProduct);
  // The fixture never creates the state folder, so its existence would mean that a refused command
  // had written something.
  EXPECT_FALSE(std::filesystem::exists(state()));
}

TEST_F(SetDesktopBrand, AFailedShortcutRunIsOnlyWrittenToStandardError) {
  // The desktop folder is a file, so the shortcut run fails while listing it.
  std::filesystem::create_directories(dir_.path() / "config");
  // `user-dirs.dirs` in the XDG configuration folder names the desktop folder, here `Desk` instead
  // of the usual `Desktop`.
  std::ofstream(dir_.path() / "config" / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Desk\"\n";
  std::filesystem::create_directories(dir_.path() / "home");
  std::ofstream(dir_.path() / "home" / "Desk") << "not a folder";
  ::testing::internal::CaptureStderr();
  auto answer = call({{"enterprise", site_}, {"brand", brand_json("Acme")}});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer.json, "null");
  // Error 20 is ENOTDIR on Linux. The whole text is compared, so anything else written to standard
  // error during the command fails the test too.
  EXPECT_EQ(err, "Could not update desktop shortcuts: Not a directory (os error 20)\n");
  EXPECT_EQ(title(), "Acme");
}

TEST_F(SetDesktopBrand, APoisonedLockFailsBeforeAnythingChanges) {
  const auto launcher = desktop_launcher();
  // Marks the slot as if a task had failed while holding it. The unchanged title and launcher
  // below show that the lock is checked before either is touched.
  held_->slot.lock()->poison();
  auto answer = call({{"enterprise", site_}, {"brand", brand_json("Acme")}});
  EXPECT_EQ(answer.json, kel::json::quote("poisoned lock: another task failed inside"));
  EXPECT_EQ(title(), kProduct);
  EXPECT_EQ(read(launcher), launcher_text());
}

TEST_F(SetDesktopBrand, ABrandThatCannotBeSavedIsNotShownNorGivenToTheShortcuts) {
  // Two ways the brand file cannot be written: its name taken by a folder that is not empty,
  // and (where this test may mount one) a full disk.
  struct Case {
    const char* what;
    // Returns false when the obstacle cannot be set up, and the case is then skipped.
    std::function<bool()> arrange;
    std::function<void()> undo;
  };
  const std::vector<Case> cases = {
      {"name taken", [&] { return std::filesystem::create_directories(state() / "desktop-brand.json" / "in-the-way"); },
       [&] { std::filesystem::remove_all(state() / "desktop-brand.json"); }},
      {"full disk",
       [&] {
         std::filesystem::create_directories(state());
         // Mounting needs privileges that an ordinary test run lacks; a refusal skips the case.
         if (::mount("tmpfs", state().c_str(), "tmpfs", 0, "size=16k") != 0) return false;
         // 64 KiB cannot fit into 16 KiB, so the write stops when the disk is full and leaves no
         // room for the brand file. The stream reports no exception for this.
         std::ofstream(state() / "filler", std::ios::binary) << std::string(64 * 1024, 'x');
         return true;
       },
       [&] { ::umount(state().c_str()); }},
  };
  const auto launcher = desktop_launcher();
  for (const auto& c : cases) {
    if (!c.arrange()) continue;
    auto answer = call({{"enterprise", site_}, {"brand", brand_json("Acme")}});
    // Undone straight after the call, so that no check runs with the mount or the blocking folder
    // still there and the temporary folder can be removed.
    c.undo();
    // `rfind` from position 0 can match only at the start, so this asks for a JSON string, an
    // error text, whose wording differs between the cases.
    EXPECT_EQ(answer.json.rfind("\"", 0), 0u) << c.what << ": " << answer.json;
    EXPECT_NE(answer.json, "null") << c.what;
    EXPECT_EQ(title(), kProduct) << c.what;
    EXPECT_FALSE(**held_->slot.lock()) << c.what;
    EXPECT_EQ(read(launcher), launcher_text()) << c.what << ": the shortcut took a brand that was not kept";
    EXPECT_FALSE(std::filesystem::exists(launcher.parent_path() / "Acme.desktop")) << c.what;
  }
}

class SetDesktopBrandWithoutTray : public SetDesktopBrand {
 protected:
  void SetUp() override {
    // Must come before the base `SetUp`, which reads the flag.
    with_tray_ = false;
    SetDesktopBrand::SetUp();
  }
};

TEST_F(SetDesktopBrandWithoutTray, FailsAfterTheWindowAndKeepsTheOldBrand) {
  auto answer = call({{"enterprise", site_}, {"brand", brand_json("Acme")}});
  EXPECT_EQ(answer.json, kel::json::quote("Desktop tray is unavailable"));
  // The window is changed before the missing tray is noticed and is not put back. The slot and the
  // file come later in the command, so both stay as they were.
  EXPECT_EQ(title(), "Acme");
  EXPECT_FALSE(**held_->slot.lock());
  EXPECT_FALSE(std::filesystem::exists(state() / "desktop-brand.json"));
}

}  // namespace
}  // namespace kel::branding
