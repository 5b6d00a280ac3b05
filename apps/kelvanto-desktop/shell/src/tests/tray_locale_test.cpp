/*
 * Tests the tray from its menu texts to the saved language, and which addresses the main view may
 * open. Menu texts follow from a locale and a brand name alone and are checked directly; clicks go
 * through a headless app with a main window and a tray icon. Tests of files and environment share
 * a fixture that points KELVANTO_STATE_DIR to a folder of their own and puts the environment back
 * afterwards. The command tests add an app and a held brand to it, and show that a saved choice is
 * what the next locale detection finds.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "app/locale.hpp"
#include "app/main_window.hpp"
#include "app/setup.hpp"
#include "app/tray.hpp"
#include "bridge/dispatcher.hpp"
#include "branding/logo_choice.hpp"
#include "kelvanto/framework/headless.hpp"
#include "kelvanto/manifest/manifest.hpp"
#include "kelvanto/testing/kill_writer.hpp"

using namespace kel;
using kel::fw::Answer;
namespace fs = std::filesystem;

namespace {

// Binary, so that a line break at the end is seen as it is. A file that cannot be opened reads as
// an empty string, which the test of killed writes counts as a failure.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces the whole content. It makes no folders, so the caller needs to have the parent in
// place.
void write_all(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A state directory of its own and a clean locale environment for each test.
class WithStateDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time apart.
    dir_ = fs::temp_directory_path() / ("kel-tray-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    // Only the path is set here. A test that writes into the folder by hand has to create it,
    // while save_tray_locale makes it when needed.
    state_ = dir_ / "state";
    for (const char* name : {"KELVANTO_STATE_DIR", "KELVANTO_LANG", "LC_ALL", "LC_MESSAGES", "LANG"}) {
      // Saved before it is cleared. Without the clearing, the language of the machine running the
      // tests would decide their results.
      if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
      ::unsetenv(name);
    }
    ::setenv("KELVANTO_STATE_DIR", state_.c_str(), 1);
  }
  void TearDown() override {
    // Clears all five first, because a test may have set one that was not set before and so has no
    // saved value.
    for (const char* name : {"KELVANTO_STATE_DIR", "KELVANTO_LANG", "LC_ALL", "LC_MESSAGES", "LANG"}) ::unsetenv(name);
    for (auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    fs::remove_all(dir_);
  }
  fs::path dir_;
  fs::path state_;
  // Holds only variables that were set, so one that was unset stays unset and one that was empty
  // becomes empty again.
  std::vector<std::pair<std::string, std::string>> saved_;
};

// ---- Menu ------------------------------------------------------------------------------------

TEST(TrayMenu, LanguageFollowsTheLocalesFirstTwoLetters) {
  // The two letters match in either case, and what follows them does not matter. Nothing is
  // trimmed, so " zh-CN" starts with a space and gets English, as do the too short "z" and the
  // empty locale.
  struct Case {
    const char* locale;
    bool chinese;
  } cases[] = {
      {"zh-CN", true}, {"zh", true},     {"ZH-TW", true},  {"zh_HK.UTF-8", true}, {"Zh", true},
      {"en-US", false}, {"z", false},    {"", false},      {" zh-CN", false},    {"de-DE", false},
  };
  for (const auto& c : cases) {
    auto menu = app::build_tray_menu(c.locale, "Brand");
    ASSERT_EQ(menu.size(), 4u);
    EXPECT_EQ(menu[2].text, c.chinese ? "设置" : "Settings") << c.locale;
  }
}

TEST(TrayMenu, FourEntriesWithTheBrandNameInsertedLiterally) {
  // The brand name contains `{x}` and `%s`, which a formatting step would replace or trip over. It
  // must appear unchanged in the open and quit entries, the only two that carry it.
  struct Case {
    const char* locale;
    std::vector<std::pair<std::string, std::string>> entries;
  } cases[] = {
      {"en-US", {{"open", "Open {x} %s"}, {"new_conversation", "New task"}, {"settings", "Settings"},
                 {"quit", "Quit {x} %s"}}},
      {"zh-CN", {{"open", "打开 {x} %s"}, {"new_conversation", "新建任务"}, {"settings", "设置"},
                 {"quit", "退出 {x} %s"}}},
  };
  for (const auto& c : cases) {
    auto menu = app::build_tray_menu(c.locale, "{x} %s");
    ASSERT_EQ(menu.size(), c.entries.size());
    for (std::size_t i = 0; i < menu.size(); ++i) {
      EXPECT_EQ(menu[i].id, c.entries[i].first);
      EXPECT_EQ(menu[i].text, c.entries[i].second);
      EXPECT_TRUE(menu[i].enabled);
    }
  }
}

// ---- Menu and icon events ------------------------------------------------------------------------

class TrayEvents : public ::testing::Test {
 protected:
  // Leaves the window hidden, so that a test can tell whether an event brought it up.
  void SetUp() override {
    ASSERT_TRUE(app::create_main_window(h_, "", branding::default_startup_brand(), std::nullopt));
    ASSERT_TRUE(app::create_tray_icon(h_, "Brand", app::tray_picture(h_, std::nullopt),
                                      app::build_tray_menu("en-US", "Brand")));
    ASSERT_TRUE(h_.window("main")->hide());
  }
  fw::headless::HeadlessApp h_{fw::Builder{}};
};

// Without a logo or a window icon the tray still shows a picture of its own.
TEST(TrayPicture, TheBuiltInFallbackIsARealImage) {
  fw::headless::HeadlessApp h{fw::Builder{}};
  // With no window icon and no logo passed below, only the built-in picture is left to choose.
  ASSERT_FALSE(h.config().default_icon);
  auto picture = app::tray_picture(h, std::nullopt);
  EXPECT_TRUE(picture.fallback);
  ASSERT_EQ(picture.icon.width, 44u);
  ASSERT_EQ(picture.icon.height, 44u);
  // 44 by 44 pixels with four bytes each, 7744 in all.
  ASSERT_EQ(picture.icon.rgba.size(), 7744u);
  std::size_t opaque = 0;
  std::set<std::uint32_t> colours;
  const auto& px = picture.icon.rgba;
  // One step per pixel: red, green, blue, then alpha at i + 3. Only an alpha of 255 counts as
  // opaque, while a colour is noted for each pixel that is not fully clear, packed in 24 bits.
  // Fully clear pixels are left out, as their colour is not seen.
  for (std::size_t i = 0; i < px.size(); i += 4) {
    if (px[i + 3] == 255) ++opaque;
    if (px[i + 3] != 0) colours.insert(std::uint32_t(px[i]) << 16 | std::uint32_t(px[i + 1]) << 8 | px[i + 2]);
  }
  // A quarter of the 1936 pixels, so more than 484 have to be opaque.
  EXPECT_GT(opaque, 44u * 44u / 4) << "a visible shape, not a few stray pixels";
  EXPECT_GT(colours.size(), 1u);
  // The alpha of the first pixel.
  EXPECT_EQ(px[3], 0) << "the corners stay clear";
}

TEST_F(TrayEvents, TrayIsCreatedWithTheBrandAsTooltip) {
  EXPECT_EQ(h_.tray_tooltip("kelvanto-tray"), "Brand");
  auto menu = h_.tray_menu("kelvanto-tray");
  ASSERT_EQ(menu.size(), 4u);
  EXPECT_EQ(menu[0].text, "Open Brand");
}

TEST_F(TrayEvents, EntriesShowTheWindowAndAskThePage) {
  struct Case {
    const char* id;
    const char* script;  // null: none
  } cases[] = {
      {"open", nullptr},
      {"new_conversation", "window.dispatchEvent(new CustomEvent('kelvanto:new-session'))"},
      {"settings", "window.dispatchEvent(new CustomEvent('kelvanto:open-settings'))"},
  };
  for (const auto& c : cases) {
    // Hidden again for each case, as the one before has just shown it.
    ASSERT_TRUE(h_.window("main")->hide());
    // The list of scripts grows from case to case, so only the difference shows what this entry
    // sent.
    auto before = h_.evaluated("main").size();
    h_.simulate_tray_menu("kelvanto-tray", c.id);
    EXPECT_TRUE(h_.recorded_window("main")->visible) << c.id;
    EXPECT_TRUE(h_.recorded_window("main")->focused) << c.id;
    auto scripts = h_.evaluated("main");
    if (c.script) {
      ASSERT_EQ(scripts.size(), before + 1) << c.id;
      EXPECT_EQ(scripts.back(), c.script);
    } else {
      EXPECT_EQ(scripts.size(), before) << c.id;
    }
  }
  EXPECT_FALSE(h_.exit_requested());
}

// The headless app records the exit request instead of ending the process, so the closed portal
// and the exit code can both be checked afterwards.
TEST_F(TrayEvents, QuitClosesThePortalThenExitsWithZero) {
  fw::WindowSpec portal;
  portal.label = "contract-portal";
  portal.url = "https://portal.example/";
  ASSERT_TRUE(h_.create_window(portal));
  h_.simulate_tray_menu("kelvanto-tray", "quit");
  EXPECT_FALSE(h_.recorded_window("contract-portal"));
  EXPECT_TRUE(h_.exit_requested());
  EXPECT_EQ(h_.exit_code(), 0);
}

// Entry ids match exactly, so other case or a trailing space does nothing. The window was hidden
// in SetUp and has to stay so until the double click. The count of 1 at the end shows that none of
// the unknown entries had restored it before.
TEST_F(TrayEvents, UnknownEntriesChangeNothingAndDoubleClickShows) {
  for (const char* id : {"Open", "quit ", "", "exit"}) h_.simulate_tray_menu("kelvanto-tray", id);
  EXPECT_FALSE(h_.recorded_window("main")->visible);
  EXPECT_FALSE(h_.exit_requested());
  h_.simulate_tray_double_click("kelvanto-tray");
  EXPECT_TRUE(h_.recorded_window("main")->visible);
  EXPECT_EQ(h_.recorded_window("main")->unminimized, 1);
}

// The settings entry would show the window and send it a script. With no window it must pass
// quietly, neither failing nor ending the program.
TEST(TrayEventsWithoutWindow, EntriesDoNothingWithoutAMainWindow) {
  fw::headless::HeadlessApp h{fw::Builder{}};
  ASSERT_TRUE(app::create_tray_icon(h, "Brand", app::tray_picture(h, std::nullopt), app::build_tray_menu("", "B")));
  h.simulate_tray_menu("kelvanto-tray", "settings");
  EXPECT_TRUE(h.evaluated("main").empty());
  EXPECT_FALSE(h.exit_requested());
}

// ---- Locale detection -----------------------------------------------------------------------------

using LocaleDetection = WithStateDir;

TEST_F(LocaleDetection, FirstUsableSourceWins) {
  // The sources are listed in the order they are asked: override, tray file, prefs, system, LANG,
  // then "en-US" when none is left. A source that does not count passes the choice on: an override
  // of white space only, a tray file that is not exactly right, prefs without a usable text. A
  // value that counts is kept whole, so " zh-CN" keeps its space, and of two "locale" keys in
  // prefs the last one wins.
  struct Case {
    const char* name;
    std::optional<std::string> kelvanto_lang;
    std::optional<std::string> tray_file;
    std::optional<std::string> prefs;
    std::optional<std::string> system;
    // Set but empty still counts as an answer: the result is "" and not "en-US". Only an unset
    // LANG leads to the default.
    std::optional<std::string> lang;
    std::string expected;
  } cases[] = {
      {"override", "de-DE", "zh-CN", R"({"locale":"en-US"})", "fr-FR", "ja_JP.UTF-8", "de-DE"},
      {"override kept whole", " zh-CN", std::nullopt, std::nullopt, std::nullopt, std::nullopt, " zh-CN"},
      {"blank override", " \t\u3000", "zh-CN", std::nullopt, std::nullopt, std::nullopt, "zh-CN"},
      {"tray file", std::nullopt, "en-US", R"({"locale":"zh-CN"})", "fr-FR", std::nullopt, "en-US"},
      {"tray file with line break", std::nullopt, "zh-CN\n", R"({"locale":"fr-CA"})", std::nullopt, std::nullopt,
       "fr-CA"},
      {"tray file in capitals", std::nullopt, "ZH-CN", std::nullopt, "de-DE", std::nullopt, "de-DE"},
      {"prefs not trimmed", std::nullopt, std::nullopt, R"({"locale":" zh-TW "})", "de-DE", std::nullopt, " zh-TW "},
      {"prefs last key", std::nullopt, std::nullopt, R"({"locale":"en-GB","locale":"zh-CN"})", std::nullopt,
       std::nullopt, "zh-CN"},
      {"prefs number", std::nullopt, std::nullopt, R"({"locale":5})", "de-DE", std::nullopt, "de-DE"},
      {"prefs empty", std::nullopt, std::nullopt, R"({"locale":""})", "de-DE", std::nullopt, "de-DE"},
      {"prefs array", std::nullopt, std::nullopt, R"(["zh-CN"])", "de-DE", std::nullopt, "de-DE"},
      {"prefs invalid", std::nullopt, std::nullopt, "{locale", "de-DE", std::nullopt, "de-DE"},
      {"system", std::nullopt, std::nullopt, std::nullopt, "de-DE", "zh_CN.UTF-8", "de-DE"},
      {"LANG raw", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "zh_CN.UTF-8", "zh_CN.UTF-8"},
      {"LANG empty", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "", ""},
      {"nothing", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "en-US"},
  };
  for (const auto& c : cases) {
    // Removes the files of the case before, which would otherwise answer for a source this case
    // leaves out.
    fs::remove_all(state_);
    fs::create_directories(state_);
    if (c.kelvanto_lang) ::setenv("KELVANTO_LANG", c.kelvanto_lang->c_str(), 1);
    else ::unsetenv("KELVANTO_LANG");
    if (c.lang) ::setenv("LANG", c.lang->c_str(), 1);
    else ::unsetenv("LANG");
    if (c.tray_file) write_all(state_ / "tray-locale", *c.tray_file);
    if (c.prefs) write_all(state_ / "prefs.json", *c.prefs);
    // Gives a fixed answer, so the system's place in the order is tested apart from the machine's
    // own setting.
    platform::FakeUserLocale system(c.system);
    EXPECT_EQ(app::detect_app_locale(system), c.expected) << c.name;
  }
}

// The variable that decides the messages locale decides here too: LANG is only looked at when
// it is that variable, so "C" in LC_ALL is no locale, whatever LANG says.
TEST_F(LocaleDetection, TheEffectiveLocaleVariableDecides) {
  // Null leaves the variable unset. An empty one is passed over: with LC_ALL "" and LC_MESSAGES
  // "zh_CN.UTF-8" the result is "zh-CN", although LANG is "C". In the last case only LANG is set,
  // and its text comes back as it is.
  struct Case {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    std::string expected;
  } cases[] = {
      {"C", nullptr, "zh_CN.UTF-8", "en-US"},
      {nullptr, "POSIX", "zh_CN.UTF-8", "en-US"},
      {"C.UTF-8", "zh_CN.UTF-8", "zh_CN.UTF-8", "en-US"},
      {"", "zh_CN.UTF-8", "C", "zh-CN"},
      {"", "", "zh_CN.UTF-8", "zh-CN"},
      {nullptr, nullptr, "C", "C"},
  };
  // The platform's real reader and not the fake, since the variables themselves are under test. It
  // is made once before the loop, so it has to read them anew at each call.
  auto system = platform::system_user_locale();
  for (const auto& c : cases) {
    for (auto [name, value] : {std::pair{"LC_ALL", c.lc_all}, {"LC_MESSAGES", c.lc_messages}, {"LANG", c.lang}}) {
      if (value) ::setenv(name, value, 1);
      else ::unsetenv(name);
    }
    const std::string locale = app::detect_app_locale(*system);
    EXPECT_EQ(locale, c.expected) << (c.lc_all ? c.lc_all : "-") << " " << (c.lang ? c.lang : "-");
    // Follows the locale through to the menu: "C" does not begin with zh and gets the English
    // entry.
    EXPECT_EQ(app::build_tray_menu(locale, "B")[1].text, c.expected == "zh-CN" ? "新建任务" : "New task");
  }
}

// Bytes that are not UTF-8 make the override count as absent. They are not repaired and not passed
// on, so the system's locale decides.
TEST_F(LocaleDetection, InvalidUtf8OverrideFallsThrough) {
  ::setenv("KELVANTO_LANG", "\xff\xfe", 1);
  platform::FakeUserLocale system("de-DE");
  EXPECT_EQ(app::detect_app_locale(system), "de-DE");
}

// ---- The tray-locale file and command ------------------------------------------------------------

using TrayLocaleFile = WithStateDir;

TEST_F(TrayLocaleFile, HoldsExactlyFiveBytesAndIsRewrittenWhole) {
  ASSERT_TRUE(app::save_tray_locale(state_ / "a" / "b", "zh-CN"));  // missing folders are made
  EXPECT_EQ(read_all(state_ / "a" / "b" / "tray-locale"), "zh-CN");
  // Longer than the new content, so a write that did not cut the file would leave a tail behind.
  write_all(state_ / "a" / "b" / "tray-locale", "something much longer\n");
  ASSERT_TRUE(app::save_tray_locale(state_ / "a" / "b", "en-US"));
  EXPECT_EQ(read_all(state_ / "a" / "b" / "tray-locale"), "en-US");
  // Any Chinese variant is stored as "zh-CN", one of the two texts that the file holds.
  ASSERT_TRUE(app::save_tray_locale(state_, "ZH-HK"));
  EXPECT_EQ(read_all(state_ / "tray-locale"), "zh-CN");
  // The same language again leaves the file untouched; a file holding more is rewritten.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // An hour back, so that any rewrite would show in the time. "zh-TW" is stored as "zh-CN", which
  // is already there, so nothing may be written.
  fs::last_write_time(state_ / "tray-locale", old);
  ASSERT_TRUE(app::save_tray_locale(state_, "zh-TW"));
  EXPECT_EQ(fs::last_write_time(state_ / "tray-locale"), old);
  write_all(state_ / "tray-locale", "zh-CN\n");
  ASSERT_TRUE(app::save_tray_locale(state_, "zh-CN"));
  EXPECT_EQ(read_all(state_ / "tray-locale"), "zh-CN");
}

// A write killed at any moment leaves the old choice or the new one, never an empty file; the
// next start sweeps what the kills left.
TEST_F(TrayLocaleFile, AKilledWriteLeavesAWholeFileAndTheStartSweepsTheRest) {
  // A whole file has to be in place before the first kill, or the check could meet a missing one.
  ASSERT_TRUE(app::save_tray_locale(state_, "en-US"));
  // Odd and even numbers take turns with the language, because saving the same one again would
  // leave the file untouched and give a kill nothing to interrupt.
  kel::testing::kill_writer_repeatedly(
      100, [this](std::uint64_t g) { return app::save_tray_locale(state_, g % 2 ? "zh-CN" : "en-US").has_value(); },
      [this](int trial) {
        const auto text = read_all(state_ / "tray-locale");
        EXPECT_TRUE(text == "zh-CN" || text == "en-US") << trial << ": \"" << text << "\"";
      });
  fs::create_directories(state_ / "file-organizer");
  // The sweep takes `.tmp` followed by six characters, in the state folder and in file-organizer
  // alike. `.tmpnot-ours` has eight after it and stays, as does the file-organizer folder itself.
  write_all(state_ / "file-organizer" / ".tmpAbC123", "a journal cut short");
  write_all(state_ / ".tmpzzzzzz", "cut short");
  write_all(state_ / ".tmpnot-ours", "another length");
  kel::testing::expect_only_after_sweep(state_, [this] { app::sweep_state_temporaries(state_); },
                                        {"tray-locale", ".tmpnot-ours", "file-organizer"});
}

TEST_F(TrayLocaleFile, UnwritableStateDirIsAnOsError) {
  fs::create_directories(dir_);
  // A plain file stands where a folder is needed, so making the state folder below it fails with
  // "not a directory", which is error 20 on Linux.
  write_all(dir_ / "file", "x");
  auto saved = app::save_tray_locale(dir_ / "file" / "state", "en-US");
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("(os error 20)"), std::string::npos) << saved.error();
}

class SetTrayLocale : public WithStateDir {
 protected:
  void SetUp() override {
    // First, so that the environment is already clean when the app is built.
    WithStateDir::SetUp();
    fw::Builder b;
    b.invoke_handler = bridge::invoke_guard;
    h_ = std::make_unique<fw::headless::HeadlessApp>(std::move(b));
    // Starts without a brand. The app shares this object, so a test can change the slot after the
    // app has been built and the command sees it.
    brand_ = std::make_shared<branding::DesktopBrand>();
    h_->manage(brand_);
  }
  // Calls as the main page, so the guard lets it through and the command itself answers.
  Answer call(const std::string& args) {
    return h_->simulate_invoke("main", "kelvanto://localhost", "set_tray_locale", args);
  }
  // Not part of SetUp, because one test needs the command to run without a tray.
  void add_tray() {
    ASSERT_TRUE(app::create_tray_icon(*h_, "Brand", app::tray_picture(*h_, std::nullopt),
                                      app::build_tray_menu("en-US", "Brand")));
  }
  std::unique_ptr<fw::headless::HeadlessApp> h_;
  std::shared_ptr<branding::DesktopBrand> brand_;
};

TEST_F(SetTrayLocale, RebuildsTheMenuWithTheHeldBrandAndRemembersTheChoice) {
  add_tray();
  auto brand = branding::default_startup_brand();
  // Differs from the "Brand" the tray was made with, so the new menu text shows that the name came
  // from the held brand.
  brand.brand.name = "Acme TV";
  **brand_->slot.lock() = brand;
  auto a = call(R"({"locale":"zh-CN"})");
  EXPECT_EQ(a.kind, Answer::Kind::Json);
  EXPECT_EQ(a.json, "true");
  EXPECT_EQ(h_->tray_menu("kelvanto-tray")[0].text, "打开 Acme TV");
  EXPECT_EQ(h_->tray_tooltip("kelvanto-tray"), "Brand");  // tooltip and icon stay
  EXPECT_EQ(read_all(state_ / "tray-locale"), "zh-CN");
  // With no override and no prefs, only the saved file can put "zh-CN" ahead of the system's
  // "de-DE".
  platform::FakeUserLocale system("de-DE");
  EXPECT_EQ(app::detect_app_locale(system), "zh-CN");  // the next start's choice
}

// The slot is left empty here, so the quit entry has to fall back to the product name.
TEST_F(SetTrayLocale, NoHeldBrandUsesTheProductName) {
  add_tray();
  EXPECT_EQ(call(R"({"locale":"en-US"})").json, "true");
  EXPECT_EQ(h_->tray_menu("kelvanto-tray")[3].text, "Quit " + std::string(manifest::kProductName));
}

TEST_F(SetTrayLocale, RefusalsLeaveTrayAndFileAlone) {
  add_tray();
  // The command is stricter than save_tray_locale, which accepts "ZH-HK": only the exact names
  // pass, without other case, short forms or added spaces.
  for (const char* args : {R"({"locale":"zh-cn"})", R"({"locale":"zh"})", R"({"locale":"en-US "})"}) {
    auto a = call(args);
    EXPECT_EQ(a.kind, Answer::Kind::Reject);
    EXPECT_EQ(a.json, "\"Unsupported tray locale\"") << args;
  }
  EXPECT_EQ(call("{}").kind, Answer::Kind::Reject);
  // Still the English entry that add_tray made.
  EXPECT_EQ(h_->tray_menu("kelvanto-tray")[1].text, "New task");
  EXPECT_FALSE(fs::exists(state_ / "tray-locale"));
}

TEST_F(SetTrayLocale, MissingTrayOrPoisonedBrandLockIsReported) {
  auto a = call(R"({"locale":"zh-CN"})");
  EXPECT_EQ(a.json, "\"Desktop tray is not available\"");
  // The missing tray is noticed before anything is saved, so a refused call leaves no choice for
  // the next start.
  EXPECT_FALSE(fs::exists(state_ / "tray-locale"));
  add_tray();
  // Marks the lock as left by a failed task. The next call must report that and stop before it
  // touches the menu or the file.
  brand_->slot.lock()->poison();
  a = call(R"({"locale":"zh-CN"})");
  EXPECT_EQ(a.json, "\"poisoned lock: another task failed inside\"");
  EXPECT_EQ(h_->tray_menu("kelvanto-tray")[1].text, "New task");
  EXPECT_FALSE(fs::exists(state_ / "tray-locale"));
}

TEST_F(SetTrayLocale, UnwritableStateDirRejectsButTheMenuIsAlreadyNew) {
  add_tray();
  fs::create_directories(dir_);
  // A plain file in the path of the state folder, so that saving fails while everything before it
  // works.
  write_all(dir_ / "blocker", "x");
  ::setenv("KELVANTO_STATE_DIR", (dir_ / "blocker" / "state").c_str(), 1);
  // The folder was changed after the app was built and still takes effect, so it is looked up when
  // the command runs.
  auto a = call(R"({"locale":"zh-CN"})");
  EXPECT_EQ(a.kind, Answer::Kind::Reject);
  EXPECT_NE(a.json.find("os error"), std::string::npos) << a.json;
  // The menu is rebuilt before the choice is saved, and a failed save does not turn it back. The
  // caller gets an error although the tray already shows the new language.
  EXPECT_EQ(h_->tray_menu("kelvanto-tray")[1].text, "新建任务");
}

// Refused by the guard before the command runs, so even valid arguments save nothing.
TEST_F(SetTrayLocale, OtherViewsAreRefused) {
  add_tray();
  auto a = h_->simulate_invoke("contract-portal", "https://portal.example", "set_tray_locale",
                               R"({"locale":"zh-CN"})");
  EXPECT_EQ(a.json, "\"Remote pages cannot invoke Kelvanto commands\"");
  EXPECT_FALSE(fs::exists(state_ / "tray-locale"));
}

// ---- Main view navigation -------------------------------------------------------------------------

TEST(MainViewNavigation, OnlyTheAppOriginIsAllowed) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"kelvanto://localhost/index.html", true},
      {"kelvanto://localhost", true},
      {"kelvanto://localhost/?x=1", true},
      {"kelvanto://localhost#top", true},
      {"kelvanto://localhost.evil.example/", false},
      {"kelvanto://localhost:8080/", false},
      {"https://example.com/", false},
      {"http://127.0.0.1:3080/", false},
      {"about:blank", false},
  };
  for (const auto& c : cases) EXPECT_EQ(app::main_view_may_open(c.url), c.allowed) << c.url;
}

}  // namespace
