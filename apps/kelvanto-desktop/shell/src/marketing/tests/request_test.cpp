/*
 * Checks the gate between a page's JSON and the marketing code: which request texts decode_request
 * turns into a Request, which it refuses, which spellings of a view id pass, and how long a caller
 * waits for a page. The decoding tests go through one helper that parses first and decodes second.
 * The last test builds a MarketingView by hand and needs no app.
 */
#include <gtest/gtest.h>

#include "marketing/request.hpp"
#include "marketing/view.hpp"

namespace kel::marketing {
namespace {

// A failed parse is passed on as an error, so a text can be refused by either step and the tests
// see the same kind of Result.
Result<Request> decode(std::string_view text) {
  auto node = json::parse(text);
  if (!node) return fail(node.error());
  return decode_request(*node);
}

TEST(MarketingRequest, ReadsObjectsArraysAndNullOptionals) {
  // The identity must come through as sent, with %40 left undecoded. Bounds given as an array are
  // read in the order x, y, width, height, and the unknown key "extra" does not fail the request.
  auto open = decode(R"({"action":"open","view_id":"v","identity":"u%40x","platform":"jd",
                         "bounds":[1,2.5,300,200],"days":null,"extra":1})");
  ASSERT_TRUE(open) << open.error();
  EXPECT_EQ(open->action, MarketingAction::Open);
  EXPECT_EQ(open->identity, "u%40x");
  EXPECT_EQ(open->platform, "jd");
  ASSERT_TRUE(open->bounds);
  EXPECT_DOUBLE_EQ(open->bounds->y, 2.5);
  EXPECT_FALSE(open->days);

  // In the array form the position decides the field: the name is sixth, the days eighth and the
  // report ninth, with null for what is left out.
  auto capture = decode(R"(["capture","v","",null,null,"n",null,30,{"name":"r.csv","tables":[[1]]}])");
  ASSERT_TRUE(capture) << capture.error();
  EXPECT_EQ(capture->action, MarketingAction::Capture);
  EXPECT_EQ(capture->name, "n");
  EXPECT_EQ(capture->days, 30u);
  ASSERT_TRUE(capture->report);
  EXPECT_EQ(capture->report->tables.dump(), "[[1]]");

  auto sync = decode(R"({"action":"sync_periods","view_id":"v","identity":""})");
  ASSERT_TRUE(sync);
  EXPECT_EQ(sync->action, MarketingAction::SyncPeriods);
}

TEST(MarketingRequest, RefusesWhatCannotBeRead) {
  // The days must fit 32 unsigned bits: 4294967296 is 2^32, one more than the largest value that
  // fits.
  for (const char* text : {
           R"({"action":"open","view_id":"v"})",                              // no identity
           R"({"action":"Open","view_id":"v","identity":""})",                // letter case
           R"({"action":"sync","view_id":"v","identity":"","days":-1})",      // negative
           R"({"action":"sync","view_id":"v","identity":"","days":7.5})",     // fraction
           R"({"action":"sync","view_id":"v","identity":"","days":4294967296})",
           R"({"action":"open","view_id":"v","identity":"","bounds":{"x":1,"y":2,"width":3}})",
           R"({"action":"open","view_id":1,"identity":""})",
           R"({"action":"capture","view_id":"v","identity":"","report":{"name":"r"}})",
           R"(["open","v"])",
       }) {
    EXPECT_FALSE(decode(text)) << text;
  }
}

TEST(MarketingRequest, ViewIdForms) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"0f8fad5bd9cb469fa16570867728950e", true},
      {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", true},
      {"{0f8fad5b-d9cb-469f-a165-70867728950e}", true},
      {"urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", true},
      {"0f8fad5b-d9cb-469f-a165-70867728950", false},
      {"0f8fad5bd9cb469fa16570867728950g", false},
      {"{0f8fad5bd9cb469fa16570867728950e}", false},
      {"0f8fad5b-d9cb-469f-a165-70867728950e ", false},
      {"0f8fad5bd9cb-469f-a165-70867728950e-", false},
      {"../../0f8fad5b-d9cb-469f-a165-70867", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_view_id(c.text), c.valid) << c.text;
  // The label keeps the id's spelling, braces and capitals included, so two spellings of one id
  // give two labels.
  EXPECT_EQ(marketing_view_label("{0F8FAD5B-D9CB-469F-A165-70867728950E}"),
            "marketing-{0F8FAD5B-D9CB-469F-A165-70867728950E}");
}

// A page that has not finished loading within the limit says so, not a generic failure; one
// that has loaded is waited for no longer.
TEST(MarketingPageWait, APageStillLoadingIsNamed) {
  // A null webview is enough here, since wait_marketing_page reads the page signal and nothing
  // else.
  MarketingView view{nullptr, std::make_shared<PageLoadSignal>()};
  auto waited = wait_marketing_page(view, std::chrono::milliseconds(5));
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().code, "page_loading");
  // Set without notify(): the wait looks at loaded before it sleeps, so no wake-up is needed.
  view.page->loaded = true;
  EXPECT_TRUE(wait_marketing_page(view, std::chrono::milliseconds(5)));
}

}  // namespace
}  // namespace kel::marketing
