/*
 * Follows the startup brand through validation, JSON reading, JSON writing and its storage in
 * `desktop-brand.json`. Tables of cases cover the first two, with an empty error text marking the
 * input that must pass. The file tests run in a fresh folder each and go through save and load,
 * where load takes the expected enterprise address and yields nothing for a record that does not
 * fit it. Exact bytes matter throughout, since saved content is compared with
 * `startup_brand_json`.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "branding/brand_file.hpp"
#include "branding/logo_choice.hpp"
#include "branding/startup_brand.hpp"
#include "kelvanto/core/atomic_write.hpp"
#include "kelvanto/testing/kill_writer.hpp"
#include "kelvanto/testing/temp_dir.hpp"
#include "support.hpp"

namespace kel::branding {
namespace {

using testing::brand_of;

// Used both as the brand's address and as the expected one, so a case matches unless it changes
// one of them.
const std::string kSite = "https://tv.example.com";
const std::string kMismatch = "Desktop brand does not match the enterprise service";
const std::string kName = "Desktop brand name is invalid";
const std::string kTheme = "Desktop brand theme is invalid";

// Repeats a whole piece of text, which the string constructor cannot do for a character of several
// bytes such as "台".
std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

struct Case {
  std::string what;
  StartupBrand brand;
  // Empty means that no address is built in, and then a well-formed address of another site is
  // accepted too.
  std::string expected_address;
  std::string error;  // empty: valid
};

// Starts from a valid brand, so that the change made is the only reason for a refusal.
StartupBrand with(const std::function<void(StartupBrand&)>& change) {
  StartupBrand b = brand_of(kSite, "Acme TV");
  change(b);
  return b;
}

TEST(ValidateBrandPolicy, EachRuleInItsOrder) {
  const std::string good_logo = testing::data_url(testing::png_file(4, 3));
  // Rows with two faults fix the order of the checks: URL syntax, address match, name, theme,
  // logo. A wrong schema version is reported with the name's message. The name limit counts
  // characters, not bytes: 160 times "台" is 480 bytes and passes. Blanks at the ends count as
  // well, so 159 letters between two blanks make 161 and fail. The long address has 18 + 2040 =
  // 2058 bytes, over the limit of 2048.
  const std::vector<Case> cases = {
      {"a plain brand", brand_of(kSite, "Acme TV"), kSite, ""},
      {"words without a scheme", brand_of("tv example", "Acme"), kSite, "relative URL without a base"},
      {"scheme and nothing else", brand_of("https://", "Acme"), kSite, "empty host"},
      {"port out of range", brand_of("https://tv.example.com:99999", "Acme"), kSite, "invalid port number"},
      {"bad IPv6", brand_of("https://[::1", "Acme"), kSite, "invalid IPv6 address"},
      {"bad IPv4", brand_of("https://1.2.3.999", "Acme"), kSite, "invalid IPv4 address"},
      {"forbidden host character", brand_of("https://a%00b", "Acme"), kSite, "invalid domain character"},
      // The URL is looked at before the name: a bad URL with a bad name names the URL.
      {"URL before name", brand_of("nope", ""), kSite, "relative URL without a base"},
      {"over 2048 bytes", brand_of("https://a.example/" + std::string(2040, 'x'), "Acme"), "", kMismatch},
      {"ftp", brand_of("ftp://tv.example.com", "Acme"), "", kMismatch},
      {"user name", brand_of("https://me@tv.example.com", "Acme"), "", kMismatch},
      {"bare query", brand_of("https://tv.example.com?", "Acme"), "", kMismatch},
      {"bare fragment", brand_of("https://tv.example.com#", "Acme"), "", kMismatch},
      {"host in capitals", brand_of("https://TV.EXAMPLE.COM", "Acme"), kSite, kMismatch},
      {"trailing slash", brand_of(kSite + "/", "Acme"), kSite, kMismatch},
      {"scheme in capitals, no expected address", brand_of("HTTPS://tv.example.com", "Acme"), "", ""},
      {"any site when no address is built in", brand_of("http://other.example:8080/x", "Acme"), "", ""},
      {"mismatch before name", brand_of("https://other.example", ""), kSite, kMismatch},
      {"version 0", with([](auto& b) { b.brand.schema_version = 0; }), kSite, kName},
      {"version 2", with([](auto& b) { b.brand.schema_version = 2; }), kSite, kName},
      {"empty name", brand_of(kSite, ""), kSite, kName},
      {"blank name", brand_of(kSite, "  \u3000 "), kSite, kName},
      {"one letter", brand_of(kSite, "A"), kSite, ""},
      {"160 three-byte characters", brand_of(kSite, repeat("台", 160)), kSite, ""},
      {"161 three-byte characters", brand_of(kSite, repeat("台", 161)), kSite, kName},
      {"159 letters", brand_of(kSite, std::string(159, 'a')), kSite, ""},
      {"159 letters between blanks", brand_of(kSite, " " + std::string(159, 'a') + " "), kSite, kName},
      {"line feed at the end", brand_of(kSite, "Acme\n"), kSite, kName},
      {"tab inside", brand_of(kSite, "Ac\tme"), kSite, kName},
      {"U+0085 inside", brand_of(kSite, "Ac\u0085me"), kSite, kName},
      {"U+00A0 between letters", brand_of(kSite, "Ac\u00A0me"), kSite, ""},
      {"mixed-case colour", with([](auto& b) { b.brand.theme = ThemePolicy{"#aBcDeF", "dark"}; }), kSite, ""},
      {"three digits", with([](auto& b) { b.brand.theme = ThemePolicy{"#abc", "dark"}; }), kSite, kTheme},
      {"seven digits", with([](auto& b) { b.brand.theme = ThemePolicy{"#abcdef0", "light"}; }), kSite, kTheme},
      {"no hash", with([](auto& b) { b.brand.theme = ThemePolicy{"0abcdef", "light"}; }), kSite, kTheme},
      {"letter g", with([](auto& b) { b.brand.theme = ThemePolicy{"#abcdeg", "system"}; }), kSite, kTheme},
      {"capital mode", with([](auto& b) { b.brand.theme = ThemePolicy{"#abcdef", "Dark"}; }), kSite, kTheme},
      {"name before theme", with([](auto& b) {
         // Name and theme are both wrong here; the name's message has to win.
         b.brand.name = "";
         b.brand.theme = ThemePolicy{"x", "y"};
       }), kSite, kName},
      {"theme before logo", with([](auto& b) {
         // Theme and logo are both wrong here, and the theme is named.
         b.brand.theme = ThemePolicy{"x", "y"};
         b.brand.logo_data_url = "data:image/jpeg;base64,AAAA";
       }), kSite, kTheme},
      {"a PNG logo", with([&](auto& b) { b.brand.logo_data_url = good_logo; }), kSite, ""},
      {"a JPEG logo", with([](auto& b) { b.brand.logo_data_url = "data:image/jpeg;base64,AAAA"; }), kSite,
       "Native brand logos require normalized PNG"},
  };
  for (const auto& c : cases) {
    auto r = validate_brand_policy(c.brand, c.expected_address);
    if (c.error.empty()) {
      // `error()` may be read only when there is no value, hence the choice inside the message.
      EXPECT_TRUE(r) << c.what << ": " << (r ? "" : r.error());
    } else {
      // An assertion, since the next line reads `error()`, which exists only on failure.
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error(), c.error) << c.what;
    }
  }
}

TEST(ValidateBrandPolicy, TheBuiltInBrandPassesAgainstTheBuiltInAddress) {
  // The default brand has to satisfy the same rules as a supplied one, so changing its address or
  // the built-in address alone shows up here.
  EXPECT_TRUE(validate_brand_policy(default_startup_brand(), builtin_enterprise_address()));
  EXPECT_FALSE(default_startup_brand().brand.theme.has_value());
}

// Joins syntax errors and errors of shape in one result, so a table row can expect either kind.
Result<StartupBrand> read_text(std::string_view text) {
  auto node = kel::json::parse(text);
  if (!node) return tl::unexpected(node.error());
  return read_startup_brand(*node);
}

TEST(BrandReading, ObjectsArraysAndTheirFaults) {
  struct ReadCase {
    std::string text;
    std::string error_part;  // empty: reads
  };
  // A record may be an object or an array of its fields in order. Objects may carry unknown keys,
  // which are skipped, but not the same field twice. Arrays may leave out just the last brand
  // field, the theme: three elements read, two or five do not. The version must be a whole number,
  // and 256, one more than a byte holds, is refused while reading, as is -1. With several fields
  // missing, the first in order is named.
  const std::vector<ReadCase> cases = {
      {R"({"enterprise":"e","brand":{"schema_version":1,"name":"n","logo_data_url":"","extra":[1]},"x":0})", ""},
      {R"(["e",[1,"n",""]])", ""},
      {R"(["e",[1,"n","",null]])", ""},
      {R"(["e",[1,"n","",["#000000","dark"]]])", ""},
      {R"(["e",[1,"n"]])", "invalid length 2, expected struct BrandPolicy with 4 elements"},
      {R"(["e",[1,"n","",null,5]])", "expected struct BrandPolicy with 4 elements"},
      {R"(["e"])", "expected struct StartupBrand with 2 elements"},
      {R"({"enterprise":"e","brand":{"schema_version":1,"name":"n","theme":["#000000"]}})",
       "expected struct ThemePolicy with 2 elements"},
      {R"({"enterprise":"e","brand":{"schema_version":1,"name":"a","name":"b","logo_data_url":""}})",
       "duplicate field `name`"},
      {R"({"enterprise":"e","brand":{"theme":null}})", "missing field `schema_version`"},
      {R"({"enterprise":"e","brand":{"schema_version":1}})", "missing field `name`"},
      {R"({"brand":[1,"n",""]})", "missing field `enterprise`"},
      {R"({"enterprise":"e","brand":{"schema_version":256,"name":"n","logo_data_url":""}})", "integer `256`"},
      {R"({"enterprise":"e","brand":{"schema_version":1.5,"name":"n","logo_data_url":""}})", "floating point"},
      {R"({"enterprise":"e","brand":{"schema_version":-1,"name":"n","logo_data_url":""}})", "integer `-1`"},
      {R"({"enterprise":"e","brand":{"schema_version":1,"name":7,"logo_data_url":""}})", "integer `7`"},
      {R"({"enterprise":"e","brand":{"schema_version":1,"name":"n","logo_data_url":"","theme":"dark"}})",
       "expected struct ThemePolicy"},
      {R"({"enterprise":"e","brand":{"schema_version":1,"name":"n","logo_data_url":"","theme":{"color":"#000000"}}})",
       "missing field `mode`"},
      {R"("brand")", "expected struct StartupBrand"},
  };
  for (const auto& c : cases) {
    auto r = read_text(c.text);
    if (c.error_part.empty()) {
      EXPECT_TRUE(r) << c.text << ": " << (r ? "" : r.error());
    } else {
      ASSERT_FALSE(r) << c.text;
      // Looks for a part of the message, as the full text may say more around it.
      EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.text << " gave " << r.error();
    }
  }
  auto themed = read_text(R"(["e",[1,"n","",["#000000","dark"]]])");
  ASSERT_TRUE(themed);
  EXPECT_EQ(themed->brand.theme, (ThemePolicy{"#000000", "dark"}));
  // A `null` theme reads the same as a theme left out.
  EXPECT_FALSE(read_text(R"(["e",[1,"n","",null]])")->brand.theme);
}

TEST(BrandWriting, CompactKeysInOrderEscapesAsSpecified) {
  StartupBrand b = brand_of("https://e.example", "台\"\\\x01\x1f\x7f\u00e9", "");
  EXPECT_EQ(startup_brand_json(b),
            "{\"enterprise\":\"https://e.example\",\"brand\":{\"schema_version\":1,\"name\":\"台\\\"\\\\\\u0001\\u001f\x7f\u00e9\","
            "\"logo_data_url\":\"\"}}");
  b.brand.name = "A\b\t\n\f\r";
  // The theme comes last when present; the record above has none and leaves the key out altogether
  // instead of writing `null`.
  b.brand.theme = ThemePolicy{"#00ff00", "system"};
  EXPECT_EQ(startup_brand_json(b),
            "{\"enterprise\":\"https://e.example\",\"brand\":{\"schema_version\":1,\"name\":\"A\\b\\t\\n\\f\\r\","
            "\"logo_data_url\":\"\",\"theme\":{\"color\":\"#00ff00\",\"mode\":\"system\"}}}");
}

// Gives each test its own folder. `put` writes raw bytes without going through save, so content
// that save would not produce can be tried on load.
class BrandFile : public ::testing::Test {
 protected:
  kel::testing::TempDir dir_;
  std::filesystem::path file() const { return dir_.path() / "desktop-brand.json"; }
  void put(const std::string& text) { std::ofstream(file(), std::ios::binary) << text; }
  std::string content() const {
    // Binary mode, so that the text compared is byte for byte what lies on disk.
    std::ifstream in(file(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(BrandFile, SaveWritesTheBytesThePageGetsAndLoadReadsThemBack) {
  // Neither folder exists yet, so the save has to create both.
  auto nested = dir_.path() / "a" / "b";
  StartupBrand b = brand_of(kSite, "Acme 台", testing::data_url(testing::png_file(2, 2)));
  b.brand.theme = ThemePolicy{"#123456", "dark"};
  ASSERT_TRUE(save_desktop_brand(nested, b));
  std::ifstream in(nested / "desktop-brand.json", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), startup_brand_json(b));
  EXPECT_EQ(load_desktop_brand(nested, kSite), b);
  // Nothing but the file is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(nested), {}), 1);
  // Saving no brand means deleting the file, and it must also succeed when there is nothing to
  // delete.
  ASSERT_TRUE(save_desktop_brand(nested, std::nullopt));
  EXPECT_FALSE(std::filesystem::exists(nested / "desktop-brand.json"));
  EXPECT_TRUE(save_desktop_brand(nested, std::nullopt)) << "deleting a missing file succeeds";
}

// A save killed at any moment leaves the old brand or the new one, never a torn file; the next
// start sweeps what the kills left.
TEST_F(BrandFile, AKilledSaveLeavesAWholeFileAndTheStartSweepsTheRest) {
  // Both are valid for `kSite` and differ in length, so a mixture of the two files would equal
  // neither.
  const StartupBrand a = brand_of(kSite, "Acme"), b = brand_of(kSite, "Bravo 台");
  ASSERT_TRUE(save_desktop_brand(dir_.path(), a));
  // Odd `g` saves `b` and even `g` saves `a`, so successive saves replace one brand with the
  // other. A kill can fall before or after the replacement, which is why the check accepts both.
  kel::testing::kill_writer_repeatedly(
      60, [&](std::uint64_t g) { return save_desktop_brand(dir_.path(), g % 2 ? b : a).has_value(); },
      [&](int trial) {
        const auto loaded = load_desktop_brand(dir_.path(), kSite);
        EXPECT_TRUE(loaded == a || loaded == b) << trial << ": " << content();
      });
  // Interrupted saves may leave temporary files; after the sweep the brand file has to be the sole
  // one left.
  kel::testing::expect_only_after_sweep(dir_.path(), [this] { sweep_atomic_write_temporaries(dir_.path()); },
                                        {"desktop-brand.json"});
}

TEST_F(BrandFile, AnythingWrongLoadsNothingAndLeavesTheFile) {
  const std::string good = startup_brand_json(brand_of(kSite, "Acme"));
  // In order: an empty file, a bare `null`, a record without its last brace, a second value after
  // the record, another site's address, and a repeated key.
  const std::vector<std::string> bad = {
      "", "null", good.substr(0, good.size() - 1), good + " {}", startup_brand_json(brand_of("https://other.example", "Acme")),
      R"({"enterprise":"https://tv.example.com","brand":{"schema_version":1,"name":"a","name":"b","logo_data_url":""}})",
  };
  for (const auto& text : bad) {
    put(text);
    EXPECT_FALSE(load_desktop_brand(dir_.path(), kSite)) << text;
    // A refused file is neither deleted nor repaired by load.
    EXPECT_EQ(content(), text);
  }
  // White space after the record is valid JSON, unlike the second value refused above.
  put(good + " \n\t\r");
  EXPECT_TRUE(load_desktop_brand(dir_.path(), kSite));
  // Load takes the array form too, although save writes objects.
  put(R"(["https://tv.example.com",[1,"Acme",""]])");
  auto arrays = load_desktop_brand(dir_.path(), kSite);
  ASSERT_TRUE(arrays);
  EXPECT_FALSE(arrays->brand.theme);
  put(R"({"x":{"y":1},"enterprise":"https://tv.example.com","brand":{"z":0,"schema_version":1,"name":"Acme","logo_data_url":""}})");
  EXPECT_TRUE(load_desktop_brand(dir_.path(), kSite));
}

TEST_F(BrandFile, SizeLimitIsSevenMillionTenThousandBytes) {
  // Padding by white space after the record keeps it valid: exactly 7,010,000 bytes loads,
  // one byte more does not.
  const std::string good = startup_brand_json(brand_of(kSite, "Acme"));
  // The padding makes up the difference to the limit, whatever the record's own length. The limit
  // is 10,000 bytes above the 7,000,000 characters a logo text may have, which leaves room for the
  // other fields.
  put(good + std::string(7'010'000 - good.size(), ' '));
  EXPECT_TRUE(load_desktop_brand(dir_.path(), kSite));
  put(good + std::string(7'010'001 - good.size(), ' '));
  EXPECT_FALSE(load_desktop_brand(dir_.path(), kSite));
}

TEST_F(BrandFile, AFailedSaveKeepsTheOldFileAndLeavesNoTemporaryFile) {
  StartupBrand b = brand_of(kSite, "Acme");
  ASSERT_TRUE(save_desktop_brand(dir_.path(), b));
  // A folder where the file would go: the move is refused.
  auto blocked = dir_.path() / "blocked";
  // A rename cannot replace a folder that has entries, so the save fails at its last step, after
  // the temporary file was written.
  std::filesystem::create_directories(blocked / "desktop-brand.json" / "inside");
  auto r = save_desktop_brand(blocked, b);
  ASSERT_FALSE(r);
  // Only the start is fixed; the system's own error text follows.
  EXPECT_TRUE(r.error().starts_with("failed to persist temporary file: ")) << r.error();
  for (const auto& e : std::filesystem::directory_iterator(blocked)) EXPECT_EQ(e.path().filename(), "desktop-brand.json");
  // The brand saved first lies one folder up and must keep its bytes.
  EXPECT_EQ(content(), startup_brand_json(b));
}

}  // namespace
}  // namespace kel::branding
