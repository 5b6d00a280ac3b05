/*
 * Checks the data exchanged with the marketing service and the reader scripts, without a network
 * or a browser. The tests follow that data: service replies become JSON or an error code, a
 * connection record is read, request bodies are written, two period results are paired, and a
 * reader's failure is turned into its detail text. The inputs are literal JSON, and most tests are
 * tables in which a row can be added for a new case.
 */
#include <gtest/gtest.h>

#include "marketing/exchange.hpp"
#include "marketing/session.hpp"

namespace kel::marketing {
namespace {

using json::Json;

// Folds both outcomes into one string for the tables; the "(ok) " prefix keeps a successful body
// from being mistaken for an error code.
std::string code_of(const MarketingResult<Json>& r) { return r ? "(ok) " + r->dump() : r.error().code; }

// A 200 reply is passed on even when its body holds a "code"; other statuses are judged by that
// code. The status still matters for "access", which becomes "company_unavailable" at 503. The
// periods flag turns "snapshot" and "periods" into "sync_failed", and an unknown, miscased or
// non-text code ends as "browser".
TEST(MarketingExchange, ReplyMapping) {
  struct Case {
    std::uint16_t status;
    const char* body;
    bool periods;
    const char* expected;
  } cases[] = {
      {200, "null", false, "(ok) null"},
      {200, R"( {"code":"access"} )", false, R"((ok) {"code":"access"})"},
      {204, "", false, "browser"},
      {200, "{} x", false, "browser"},
      {503, R"({"code":"access"})", false, "company_unavailable"},
      {403, R"({"code":"access"})", false, "access"},
      {503, R"({"code":"reopen"})", false, "reopen"},
      {409, R"({"code":"snapshot"})", true, "sync_failed"},
      {409, R"({"code":"periods"})", true, "sync_failed"},
      {409, R"({"code":"snapshot"})", false, "browser"},
      {422, R"({"code":"no_metrics"})", false, "no_metrics"},
      {400, R"({"code":"Access"})", false, "browser"},
      {400, R"({"code":1})", false, "browser"},
      {400, R"(["access"])", false, "browser"},
      {302, R"({"error":"moved"})", false, "browser"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(code_of(read_service_reply(c.status, c.body, c.periods)), c.expected) << c.status << " " << c.body;
}

TEST(MarketingExchange, ConnectionRecord) {
  // The unknown member "more" must not make the record fail.
  auto object = read_connection(Json::parse(
      R"({"connection_id":"c","profile_id":"p","url":"https://jd.com/","domains":["jd.com","","com","com.",".com","JD.hk.","a..b","douyin.com"],"more":1})"));
  ASSERT_TRUE(object);
  EXPECT_EQ(object->connection_id, "c");
  // Entries that would open whole top-level domains are dropped; the rest are kept in the form
  // hosts are compared in.
  EXPECT_EQ(object->domains, (std::vector<std::string>{"jd.com", "jd.hk", "douyin.com"}));
  // The same record as an array, by position. An empty domain list is valid, while the cases below
  // show that a missing or null one is not.
  EXPECT_TRUE(read_connection(Json::parse(R"(["c","p","https://jd.com/",[]])")));
  for (const char* bad : {R"({"connection_id":"c","profile_id":"p","url":"u"})",
                          R"({"connection_id":"c","profile_id":"p","url":"u","domains":null})",
                          R"({"connection_id":"c","profile_id":"p","url":1,"domains":[]})",
                          R"(["c","p","u"])", R"({"code":"access"})", "null"}) {
    EXPECT_FALSE(read_connection(Json::parse(bad))) << bad;
  }
}

// Keys are ordered by byte value at every depth, so "Title" comes before "b" and "url". Non-ASCII
// text is written as it is, without escapes.
TEST(MarketingExchange, BodiesAreCompactWithSortedKeys) {
  Json body = Json::object();
  body["snapshot"] = Json{{"url", "u"}, {"Title", "标题"}, {"b", {{"z", 1}, {"a", 2}}}};
  body["action"] = "capture";
  body["name"] = nullptr;
  EXPECT_EQ(sorted_compact(body), R"({"action":"capture","name":null,"snapshot":{"Title":"标题","b":{"a":2,"z":1},"url":"u"}})");
}

TEST(MarketingExchange, PeriodPairing) {
  std::optional<Json> slot;
  auto first = pair_period_results(slot, Json{{"accountId", "A"}, {"name", "n7"}, {"period", "p7"}, {"snapshot", 7}});
  ASSERT_TRUE(first);
  // The call succeeded but holds no pair yet: the outer value reports failure, the inner one
  // whether both halves are there.
  EXPECT_FALSE(*first);
  ASSERT_TRUE(slot);
  // This half has no name and an extra status. The captures below show the name as null and the
  // status left out.
  auto pair = pair_period_results(slot, Json{{"accountId", "A"}, {"period", "p30"}, {"snapshot", 30}, {"status", "complete"}});
  ASSERT_TRUE(pair && *pair);
  EXPECT_FALSE(slot);
  EXPECT_EQ(period_captures({(*pair)->first, (*pair)->second}).dump(),
            R"([{"name":"n7","period":"p7","snapshot":7},{"name":null,"period":"p30","snapshot":30}])");

  // Another account, in any byte, fails and leaves nothing for the next round.
  ASSERT_TRUE(pair_period_results(slot, Json{{"accountId", "A"}}));
  // Account ids are compared exactly, so "a" does not match "A".
  auto other = pair_period_results(slot, Json{{"accountId", "a"}});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().code, "sync_failed");
  EXPECT_FALSE(slot);
  for (const char* bad : {R"({})", R"({"accountId":""})", R"({"accountId":7})"}) {
    // Refilled in each round because the failing call empties it; otherwise the later cases would
    // test a first result instead of a second.
    slot = Json{{"accountId", "A"}};
    EXPECT_FALSE(pair_period_results(slot, Json::parse(bad))) << bad;
    EXPECT_FALSE(slot) << bad;
  }
}

// Covers the fallbacks of each part: an unlisted phase becomes "page", an unlisted format reason
// is dropped, and numbers of the wrong kind or size leave their place empty. The two long numbers
// are the largest unsigned and the smallest signed 64-bit values, which must come through digit
// for digit.
TEST(MarketingExchange, ReaderFailureDetail) {
  struct Case {
    const char* result;
    const char* detail;
  } cases[] = {
      {R"({"status":"ready"})", "page/request//"},
      {R"({"status":"sync_format","phase":"works","formatReason":"cursor","httpStatus":200,"responseCode":0})",
       "works/format-cursor/200/0"},
      {R"({"status":"sync_format","phase":"overview","formatReason":"size"})", "overview/format//"},
      {R"({"status":"sync_failed","phase":"overview","responseCode":-1})", "overview/request//-1"},
      {R"({"status":"sync_failed","phase":"elsewhere","httpStatus":404.0})", "page/request//"},
      {R"({"status":"sync_failed","httpStatus":-1,"responseCode":1e2})", "page/request//"},
      {R"({"status":"sync_failed","httpStatus":18446744073709551615,"responseCode":-9223372036854775808})",
       "page/request/18446744073709551615/-9223372036854775808"},
      {R"({"status":"sync_failed","responseCode":9223372036854775808})", "page/request//"},
      {"null", "page/request//"},
  };
  for (const auto& c : cases) {
    auto node = json::parse(c.result);
    ASSERT_TRUE(node) << c.result;
    EXPECT_EQ(sync_failure_detail(json::to_json(*node)), c.detail) << c.result;
  }
}

}  // namespace
}  // namespace kel::marketing
