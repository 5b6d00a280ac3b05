/*
 * Drives the title bar commands through a headless application whose services are recording fakes,
 * and compares the attribute writes that come out. A request passes the argument checks, then the
 * colour parser, and only then reaches the title bar, so bad input must leave the fake's call list
 * empty. Two tests build their own application, because the fixture's already has a main window
 * and the fixture's title bar fake.
 */
#include "desktop/appearance.hpp"

#include "support.hpp"

using namespace kel;
using namespace kel::desktop;
using namespace kel::desktop::testing;
using kel::platform::TitleBarCall;

namespace {

// Rejections carry their message as a JSON string, so the expected text is quoted before it is
// compared.
const std::string kColorError = json::quote(kColorFormatError);

class AppearanceTest : public DesktopTest {
 protected:
  AppearanceTest() {
    manage_fakes(app_);
    add_main_window(app_);
  }
  // Static and given its application, so that a test which builds its own can add the same window.
  static void add_main_window(fw::App& app) {
    fw::WindowSpec spec;
    spec.label = "main";
    EXPECT_TRUE(app.create_window(spec));
  }
  fw::headless::HeadlessApp app_{guarded_builder()};
};

// Red ends up in the lowest byte: #123abc has red 0x12, green 0x3A and blue 0xBC, which gives
// 0x00BC3A12. Upper and lower case digits are equal.
TEST(HexColor, ReadsRrGgBbIntoAColourReference) {
  struct Case {
    const char* text;
    std::uint32_t value;
  } good[] = {{"#FF0000", 0x000000FF}, {"#00ff00", 0x0000FF00}, {"#0000FF", 0x00FF0000},
              {"#123abc", 0x00BC3A12}, {"#AbCdEf", 0x00EFCDAB}, {"#000000", 0}, {"#ffffff", 0x00FFFFFF}};
  for (const auto& c : good) EXPECT_EQ(parse_hex_color(c.text).value(), c.value) << c.text;
  // Several entries have the right length and fail on one character only, such as "##FF000" and
  // "#FF00 0". The last one has a fullwidth F, three bytes in UTF-8, after the hash, so it looks
  // like seven characters but is nine bytes.
  for (const char* bad : {"#FFF", "FF0000", "#FF00000", "#FFGG00", "#FF00 0", "", "#", "0xFF0000", "##FF000",
                          " #FF0000", "#\357\274\246F0000"}) {
    auto parsed = parse_hex_color(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error(), kColorFormatError);
  }
}

// Attribute 20 takes the dark flag as 1 or 0, 35 and 34 both take the background, and 36 takes the
// foreground. #102030 is therefore expected twice, as 0x302010.
TEST_F(AppearanceTest, SetsTheFourAttributesInOrder) {
  auto a = call(app_, "set_window_appearance", R"({"dark":true,"background":"#102030","foreground":"#F0E0D0"})");
  EXPECT_EQ(a.kind, fw::Answer::Kind::Json);
  EXPECT_EQ(a.json, "null");
  EXPECT_EQ(title_bar_->calls(), (std::vector<TitleBarCall>{{"main", 20, 1},
                                                            {"main", 35, 0x302010},
                                                            {"main", 36, 0xD0E0F0},
                                                            {"main", 34, 0x302010}}));
  call(app_, "set_window_appearance", R"({"dark":false,"background":"#000000","foreground":"#000000"})");
  // The fake keeps adding to one list, so index 4 is the first write of the second request, after
  // the four of the first.
  EXPECT_EQ(title_bar_->calls().at(4), (TitleBarCall{"main", 20, 0}));
}

TEST_F(AppearanceTest, ABadColourChangesNothing) {
  // The second body has a valid background and a bad foreground. It passes only if both colours
  // are parsed before the first write, since even the dark flag must not be set.
  for (const char* body : {R"({"dark":true,"background":"#FFF","foreground":"#000000"})",
                           R"({"dark":true,"background":"#FFFFFF","foreground":"black"})"}) {
    auto a = call(app_, "set_window_appearance", body);
    EXPECT_EQ(a.kind, fw::Answer::Kind::Reject);
    EXPECT_EQ(a.json, kColorError) << body;
  }
  EXPECT_TRUE(title_bar_->calls().empty());
}

TEST_F(AppearanceTest, TheFirstRefusedAttributeStopsTheRest) {
  // The fake refuses its n-th call and still records it. With n = 3 the list holds 20, 35 and 36,
  // and 34 is not tried; attributes already written are not rolled back.
  for (std::size_t n = 1; n <= 4; ++n) {
    auto bar = std::make_shared<platform::FakeTitleBar>(n, "The parameter is incorrect. (0x80070057)");
    fw::headless::HeadlessApp app(guarded_builder());
    app.manage(std::make_shared<DesktopPlatform>(DesktopPlatform{execution_state_, bar, opener_, keep_awake_period_}));
    add_main_window(app);
    auto a = call(app, "set_window_appearance", R"({"dark":true,"background":"#102030","foreground":"#F0E0D0"})");
    EXPECT_EQ(a.json, json::quote("Could not set Windows title bar color: The parameter is incorrect. (0x80070057)"));
    // Must stop the test on a mismatch, because the loop below indexes the list up to n.
    ASSERT_EQ(bar->calls().size(), n);
    const std::uint32_t order[] = {20, 35, 36, 34};
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(bar->calls()[i].attribute, order[i]);
  }
}

TEST_F(AppearanceTest, ArgumentsAreTakenInOrderAndCheckedByType) {
  struct Case {
    const char* body;
    const char* key;
  } cases[] = {
      {R"({"dark":"true","background":"#000000","foreground":"#000000"})", "dark"},
      {R"({"background":"#000000","foreground":"#000000"})", "dark"},
      {R"({"dark":true,"background":0,"foreground":"#000000"})", "background"},
      {R"({"dark":true,"background":"#000000"})", "foreground"},
      {R"({"dark":1,"background":0})", "dark"},
  };
  // The last case has a wrong dark and a wrong background and must name dark, which shows that
  // checking stops at the first bad argument.
  for (const auto& c : cases) {
    auto a = call(app_, "set_window_appearance", c.body);
    EXPECT_TRUE(is_invalid_argument(a, "set_window_appearance", c.key)) << c.body << " " << a.json;
  }
  EXPECT_TRUE(title_bar_->calls().empty());
}

TEST_F(AppearanceTest, OnlyTheMainWindowCanChangeItsTitleBar) {
  fw::Caller other{"contract-portal", "contract-portal", std::string(fw::kAppOrigin), true};
  platform::FakeTitleBar bar;
  // The main window exists here and the caller has the application's own origin, so the refusal
  // can only come from the caller's label. The function is called directly to pass that caller in.
  auto status = set_window_appearance(app_, other, true, "#000000", "#FFFFFF", bar);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), kAppearanceNeedsMain);
  EXPECT_TRUE(bar.calls().empty());
  // A refused drag is a plain false, not an error with a text.
  EXPECT_FALSE(start_window_drag(app_, other));
}

TEST_F(AppearanceTest, AMissingWindowIsAnError) {
  // Has the fakes but no window, so the arguments are valid and the window lookup is what fails.
  // The appearance command rejects, while the drag command answers false.
  fw::headless::HeadlessApp bare(guarded_builder());
  manage_fakes(bare);
  auto a = call(bare, "set_window_appearance", R"({"dark":true,"background":"#000000","foreground":"#000000"})");
  EXPECT_EQ(a.kind, fw::Answer::Kind::Reject);
  EXPECT_TRUE(title_bar_->calls().empty());
  EXPECT_EQ(call(bare, "start_window_drag").json, "false");
}

TEST_F(AppearanceTest, DragStartsFromTheMainWindow) {
  EXPECT_EQ(call(app_, "start_window_drag").json, "true");
  EXPECT_EQ(call(app_, "start_window_drag", R"({"anything":[1]})").json, "true");
}

}  // namespace
