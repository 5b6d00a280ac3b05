/*
 * Checks how netstat text becomes JSON rows for one port, and how each result of running the
 * listing becomes a JSON record. The parser is given text directly. The collector gets its text
 * from a lister, here one with a fixed answer that also remembers the deadline and the size cap it
 * was called with. The expected JSON is compared as compact text, so key order and null values
 * count too.
 */
#include <gtest/gtest.h>

#include "service/startup_connections.hpp"

namespace kel::service {
namespace {

using kel::json::Json;

TEST(ConnectionListing, LinesAreKeptOnlyForTheServicePort) {
  struct Case {
    std::string line;
    std::string row;  // empty: skipped
  };
  // Brackets, tabs, a trailing carriage return and a plus sign before the pid are tolerated. The
  // service's own end of an established connection is skipped, so a connection appears once, as
  // the client. A pid of 4294967296 is one more than 32 bits can hold and drops the line.
  const Case cases[] = {
      {"TCP 127.0.0.1:3080 0.0.0.0:0 LISTENING 4242",
       R"({"local_address":"127.0.0.1","local_port":3080,"pid":4242,"role":"listener","state":"LISTENING"})"},
      {"TCP 0.0.0.0:3080 0.0.0.0:0 LISTENING 4242",
       R"({"local_address":"0.0.0.0","local_port":3080,"pid":4242,"role":"listener","state":"LISTENING"})"},
      {"  TCP\t[::]:3080   [::]:0 LISTENING +4242\r",
       R"({"local_address":"::","local_port":3080,"pid":4242,"role":"listener","state":"LISTENING"})"},
      {"TCP [::1]:3080 [::]:0 LISTENING 4242", ""},
      {"TCP 127.0.0.1:51000 127.0.0.1:3080 ESTABLISHED 99",
       R"({"local_address":"127.0.0.1","local_port":51000,"pid":99,"role":"client","state":"ESTABLISHED"})"},
      {"TCP 127.0.0.5:51000 127.0.0.1:3080 TIME_WAIT 0",
       R"({"local_address":"127.0.0.5","local_port":51000,"pid":0,"role":"client","state":"TIME_WAIT"})"},
      {"TCP [::1]:51000 127.0.0.1:3080 SYN_SENT 7",
       R"({"local_address":"::1","local_port":51000,"pid":7,"role":"client","state":"SYN_SENT"})"},
      {"TCP 127.0.0.1:51000 127.0.0.2:3080 ESTABLISHED 99", ""},
      {"TCP 127.0.0.1:51000 [::1]:3080 ESTABLISHED 99", ""},
      {"TCP 127.0.0.1:51000 127.0.0.1:3080 HERGESTELLT 99", ""},
      {"TCP 127.0.0.1:3080 127.0.0.1:51000 ESTABLISHED 4242", ""},
      {"TCP 127.0.0.1:3080 0.0.0.0:0 LISTENING", ""},
      {"TCP 127.0.0.1:3080 0.0.0.0:0 LISTENING 4242 extra", ""},
      {"UDP 127.0.0.1:3080 *:* 4242", ""},
      {"TCP 127.0.0.1:3080 0.0.0.0:0 LISTENING 4294967296", ""},
      {"  Proto  Local Address          Foreign Address        State           PID", ""},
      {"TCP 127.0.0.1:3080 0.0.0.0:0 LISTENING 4242\xff", ""},
  };
  for (const auto& c : cases) {
    Json result = parse_netstat_connections(c.line, 3080);
    // A skipped line is not a failure: the outcome stays "collected" with no rows.
    EXPECT_EQ(result["outcome"], "collected");
    EXPECT_EQ(result["truncated"], false);
    if (c.row.empty()) EXPECT_TRUE(result["rows"].empty()) << c.line;
    else EXPECT_EQ(kel::json::compact(result["rows"]), "[" + c.row + "]") << c.line;
  }
}

TEST(ConnectionListing, AtMostThirtyTwoRows) {
  // Exactly 32 lines fit without truncation. With 40, the first 32 are kept in order, so index 31
  // holds port 50000 + 31 in both runs.
  for (int n : {32, 40}) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "TCP 127.0.0.1:" + std::to_string(50000 + i) + " 127.0.0.1:3080 ESTABLISHED 1\n";
    Json result = parse_netstat_connections(text, 3080);
    EXPECT_EQ(result["rows"].size(), 32u);
    EXPECT_EQ(result["truncated"], n > 32);
    EXPECT_EQ(result["rows"][31]["local_port"], 50031);
  }
}

TEST(ConnectionListing, ProcessOutcomes) {
  using O = platform::ConnectionListing::Outcome;
  struct Case {
    platform::ConnectionListing listing;
    std::string json;
  };
  // The listing's members are the outcome, the system error, whether the child was reaped, the
  // exit code and the output. Only the ones that matter for an outcome reach the JSON, and an
  // unknown spawn error is written as null.
  const Case cases[] = {
      {{O::SystemRootMissing, {}, false, 0, ""}, R"({"outcome":"system_root_missing"})"},
      {{O::SpawnFailed, 2, false, 0, ""}, R"({"os_error":2,"outcome":"spawn_failed"})"},
      {{O::SpawnFailed, std::nullopt, false, 0, ""}, R"({"os_error":null,"outcome":"spawn_failed"})"},
      {{O::Timeout, {}, true, 0, ""}, R"({"outcome":"timeout","reaped":true})"},
      {{O::ReadFailed, {}, false, 0, ""}, R"({"outcome":"read_failed","reaped":false})"},
      {{O::OutputLimit, {}, true, 0, ""}, R"({"outcome":"output_limit","reaped":true})"},
      {{O::CommandFailed, {}, false, 1, ""}, R"({"exit_code":1,"outcome":"command_failed"})"},
      {{O::Collected, {}, false, 0, "TCP 127.0.0.1:3080 0.0.0.0:0 LISTENING 5\n"},
       R"({"outcome":"collected","rows":[{"local_address":"127.0.0.1","local_port":3080,"pid":5,"role":"listener","state":"LISTENING"}],"truncated":false})"},
  };
  for (const auto& c : cases) {
    platform::FixedConnectionLister lister(c.listing);
    EXPECT_EQ(kel::json::compact(collect_loopback_connections(3080, lister)), c.json);
    // The limits are the collector's own, 3 seconds and 1024 * 1024, and are the same whatever the
    // lister answers.
    EXPECT_EQ(lister.last_deadline, std::chrono::milliseconds(3000));
    EXPECT_EQ(lister.last_cap, 1048576u);
  }
}

}  // namespace
}  // namespace kel::service
