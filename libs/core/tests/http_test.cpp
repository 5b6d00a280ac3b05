/*
 * Drives the HTTP client against small loopback servers that send fixed bytes, and feeds the
 * response head parser line by line without a network. A server thread records the request before
 * it answers, so a test first sends and then looks at what arrived. The client tests cover
 * headers, proxies, size caps, redirects, head checks and error kinds; the parser tests pin down
 * which lines count as a status, a field or the end of a head.
 */
#include "kelvanto/core/http.hpp"
#include "kelvanto/core/http_head.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kelvanto/testing/loopback.hpp"

namespace {

// A one-connection-at-a-time loopback server that answers every request with `reply`
// (an empty reply: accept and never answer).
class CannedServer {
 public:
  // The thread starts in the constructor's body, when the members declared after it, such as the
  // list of held connections, already exist. Started from the initializer list, it could touch
  // them before they were built.
  explicit CannedServer(std::string reply) : reply_(std::move(reply)), socket_(8), fd_(socket_.fd()) {
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        // A connection accepted while stopping is closed unanswered. A failed accept also ends the
        // thread, which is how the destructor gets it out of its blocking call.
        if (c < 0 || stop_) {
          if (c >= 0) ::close(c);
          return;
        }
        char buffer[8192];
        std::string request;
        // Reads up to the blank line that ends the request head, across as many receives as that
        // takes. A request body is not waited for, so the record may lack it.
        while (request.find("\r\n\r\n") == std::string::npos) {
          ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
          if (n <= 0) break;
          request.append(buffer, static_cast<size_t>(n));
        }
        // Stored before the reply goes out, so a test holding its response finds the request here.
        // Each new connection overwrites it.
        last_request_ = request;
        if (reply_.empty()) {
          // The connection must stay open: closing it would end the client's wait early, and the
          // timeout would never be reached.
          held_.push_back(c);
          continue;
        }
        (void)!::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  // The order matters. The flag is set before the shutdown wakes the accept, so the thread sees
  // it; the held connections are closed only after the join, when the thread can no longer add to
  // them.
  ~CannedServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    for (int c : held_) ::close(c);
  }
  std::string url(const std::string& path = "/v1/health") const {
    return "http://127.0.0.1:" + std::to_string(socket_.port()) + path;
  }
  std::string last_request() const { return last_request_; }

 private:
  std::string reply_;
  kel::testing::LoopbackSocket socket_;
  int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::string last_request_;
  std::vector<int> held_;
};

// The head may carry further header lines after the status, joined by CRLF but without a final
// one. The length is computed from the body, so "abcd" is announced as 4. The close header matches
// the server, which serves one request per connection.
std::string reply(const std::string& head, const std::string& body) {
  return "HTTP/1.1 " + head + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

TEST(Http, AnswersStatusExactHeadersAndBodyWithoutAProxy) {
  CannedServer server(reply("200 OK\r\nContent-Type:  video/mp4 ", "abcd"));
  // A proxy of the environment must not be used for the loopback call.
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);
  ::setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
  kel::http::Request request;
  request.url = server.url();
  request.headers = {{"X-Kelvanto-Token", "t0k"}};
  auto response = kel::http::send(request);
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "abcd");
  // The value was sent with two blanks before it and one after, and must compare equal without
  // them. Names match in any case, values only in their exact case.
  EXPECT_TRUE(response->header_is("content-type", "video/mp4"));
  EXPECT_FALSE(response->header_is("Content-Type", "video/MP4"));
  EXPECT_NE(server.last_request().find("X-Kelvanto-Token: t0k\r\n"), std::string::npos);
  EXPECT_NE(server.last_request().find("GET /v1/health HTTP/1.1"), std::string::npos);
}

TEST(Http, EveryHeaderIsSentEvenWithABlankValue) {
  CannedServer server(reply("200 OK", "{}"));
  kel::http::Request request;
  request.url = server.url();
  request.method = "POST";
  request.body = "{}";
  request.headers = {{"X-Kelvanto-Token", "t0k"}, {"X-Kelvanto-User", ""}, {"X-Blank", " \t"}, {"Content-Type", "application/json"}};
  auto response = kel::http::send(request);
  ASSERT_TRUE(response) << response.error().message;
  const std::string sent = server.last_request();
  // Each header on its own line, in the order given, the blank ones with nothing after the colon.
  const std::vector<std::string> lines = {"\r\nX-Kelvanto-Token: t0k\r\n", "\r\nX-Kelvanto-User:\r\n", "\r\nX-Blank:\r\n",
                                          "\r\nContent-Type: application/json\r\n"};
  // The search moves on from each match, so the order is checked too. It advances by one character
  // and not by the whole line, because the CRLF that ends one header is also the start of the next
  // pattern.
  std::size_t at = 0;
  for (const auto& line : lines) {
    const auto found = sent.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << " missing in\n" << sent;
    at = found + 1;
  }
}

// The body has exactly 100 bytes: a cap of 100 lets it through whole, and 99 turns the same answer
// into TooLarge instead of a shortened body.
TEST(Http, BodyCapIsCheckedWhileReading) {
  CannedServer server(reply("200 OK", std::string(100, 'x')));
  kel::http::Request request;
  request.url = server.url();
  for (std::size_t cap : {std::size_t{100}, std::size_t{99}}) {
    request.max_body_bytes = cap;
    auto response = kel::http::send(request);
    if (cap == 100) {
      ASSERT_TRUE(response);
      EXPECT_EQ(response->body.size(), 100u);
    } else {
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error().kind, kel::http::ErrorKind::TooLarge);
    }
  }
}

TEST(Http, TheHeadCheckEndsTheRequestBeforeTheBodyAndBytesGoToTheirBuffer) {
  CannedServer server(reply("200 OK\r\nContent-Type: video/mp4", "0123456789"));
  kel::http::Request request;
  request.url = server.url();
  std::vector<std::uint8_t> bytes;
  // The client writes through this pointer, so the vector has to outlive the send. The response's
  // own body then stays empty.
  request.body_bytes = &bytes;
  int heads = 0;
  request.check_head = [&](const kel::http::Response& head) -> std::optional<kel::http::Error> {
    ++heads;
    // Returning nothing lets the transfer go on; returning an error ends it.
    if (head.header_is("Content-Length", "10")) return std::nullopt;
    return kel::http::Error{kel::http::ErrorKind::Refused, "length", true};
  };
  auto response = kel::http::send(request);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(heads, 1);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123456789");
  EXPECT_TRUE(response->body.empty());

  // Without this the ten bytes of the first answer would still be here, and the last check could
  // not show that the refused request delivered none.
  bytes.clear();
  request.check_head = [](const kel::http::Response&) -> std::optional<kel::http::Error> {
    return kel::http::Error{kel::http::ErrorKind::TooLarge, "declared too long", true};
  };
  auto refused = kel::http::send(request);
  ASSERT_FALSE(refused);
  // The caller gets the error kind that its own check returned, not a general one for an aborted
  // transfer.
  EXPECT_EQ(refused.error().kind, kel::http::ErrorKind::TooLarge);
  EXPECT_TRUE(refused.error().head_complete);
  EXPECT_TRUE(bytes.empty());
}

TEST(Http, TheHeadCheckJudgesOnlyTheFinalHeadOfAFollowedRedirect) {
  // The target comes first because the redirecting server's reply contains its port.
  CannedServer target(reply("200 OK", "done"));
  CannedServer first(reply("302 Found\r\nLocation: " + target.url("/final"), ""));
  kel::http::Request request;
  request.url = first.url();
  request.max_redirects = 1;
  std::vector<std::uint16_t> judged;
  request.check_head = [&](const kel::http::Response& head) -> std::optional<kel::http::Error> {
    judged.push_back(head.status);
    return std::nullopt;
  };
  auto response = kel::http::send(request);
  ASSERT_TRUE(response) << response.error().message;
  // A single 200: the 302 was followed without being shown to the check.
  EXPECT_EQ(judged, std::vector<std::uint16_t>{200});
  EXPECT_EQ(response->body, "done");
}

// No redirect limit is set here, so the 302 itself is the answer. The reply does carry ten body
// bytes, which shows that the empty body comes from headers_only.
TEST(Http, RedirectIsAnsweredNotFollowedAndHeadersOnlySkipsTheBody) {
  CannedServer server(reply("302 Found\r\nLocation: http://127.0.0.1:9/elsewhere", std::string(10, 'x')));
  kel::http::Request request;
  request.url = server.url();
  request.headers_only = true;
  auto response = kel::http::send(request);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 302);
  EXPECT_TRUE(response->body.empty());
}

TEST(Http, FailuresAreClassified) {
  CannedServer silent("");
  kel::http::Request request;
  request.url = silent.url();
  request.total_timeout = std::chrono::milliseconds(300);
  auto timed_out = kel::http::send(request);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind, kel::http::ErrorKind::Timeout);

  // A port that was just free: nothing listens there.
  request.url = "http://127.0.0.1:" + std::to_string(kel::testing::free_loopback_port()) + "/";
  auto refused = kel::http::send(request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, kel::http::ErrorKind::Connect);
}

}  // namespace

// What the client checks must be what it answers: a status only from a head's first line, a
// head ended only by an empty line.
TEST(Http, TheCheckedHeadIsTheAnsweredHead) {
  struct Case {
    const char* name;
    std::string reply;
    std::uint16_t status;
    std::vector<std::string> header_names;
  };
  // In the first case a line holding one blank does not end the head, so the Content-Encoding
  // after it still counts. In the second, "HTTP/: 206 yes" is an ordinary field and the status
  // stays 200. In the third, the interim head's X-Interim must not appear in the answer.
  const std::vector<Case> cases = {
      {"blank line and a stray HTTP/ field inside one head",
       "HTTP/1.1 206 Partial Content\r\nContent-Length: 4\r\n \r\nHTTP/: x\r\nContent-Encoding: gzip\r\n\r\nabcd",
       206, {"Content-Length", "HTTP/", "Content-Encoding"}},
      {"a field that looks like a status line",
       "HTTP/1.1 200 OK\r\nHTTP/: 206 yes\r\nContent-Length: 2\r\n\r\nok", 200, {"HTTP/", "Content-Length"}},
      {"an interim head, then the final one",
       "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 200,
       {"Content-Length"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CannedServer server(c.reply);
    kel::http::Request request;
    request.url = server.url();
    // Holds copies of what the check saw, to compare with the response after the send has
    // returned.
    std::vector<std::pair<std::uint16_t, std::vector<kel::http::Header>>> judged;
    request.check_head = [&](const kel::http::Response& head) -> std::optional<kel::http::Error> {
      judged.emplace_back(head.status, head.headers);
      return std::nullopt;
    };
    auto response = kel::http::send(request);
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, c.status);
    std::vector<std::string> names;
    for (const auto& [name, value] : response->headers) names.push_back(name);
    EXPECT_EQ(names, c.header_names);
    // One call even when an interim head came first.
    ASSERT_EQ(judged.size(), 1u);
    EXPECT_EQ(judged[0].first, response->status);
    EXPECT_EQ(judged[0].second, response->headers);
  }
}

// The version must be in capitals and followed by exactly one blank and three digits: 20, 2000 and
// a doubled blank give nothing. The reason text may be missing, as in "HTTP/1.0 404".
TEST(HttpHead, StatusComesOnlyFromAStatusLine) {
  const std::vector<std::pair<std::string_view, std::optional<std::uint16_t>>> cases = {
      {"HTTP/1.1 200 OK", 200},      {"HTTP/2 206 ", 206},       {"HTTP/1.0 404", 404},
      {"HTTP/1.1 100 Continue", 100}, {"HTTP/: 206 yes", std::nullopt}, {"HTTP/1.1 2000 OK", std::nullopt},
      {"HTTP/1.1 20 OK", std::nullopt}, {"HTTP/1.1  200 OK", std::nullopt}, {"HTTP/ 200 OK", std::nullopt},
      {"http/1.1 200 OK", std::nullopt}, {"HTTP/1.1", std::nullopt},    {"", std::nullopt},
  };
  for (const auto& [line, status] : cases) EXPECT_EQ(kel::http::parse_status_line(line), status) << line;
}

TEST(HttpHead, AHeadEndsOnlyAtAnEmptyLineAndAnUnreadableStatusNeverEndsIt) {
  using kel::http::HeadLine;
  kel::http::HeadReader reader;
  kel::http::Response into;
  const std::vector<std::pair<std::string_view, HeadLine>> lines = {
      {"HTTP/1.1 200 OK\r\n", HeadLine::Status}, {"A: 1\r\n", HeadLine::Field},  {"   \r\n", HeadLine::Other},
      {"\t\r\n", HeadLine::Other},               {" folded\r\n", HeadLine::Other}, {"no colon\r\n", HeadLine::Other},
      {":x\r\n", HeadLine::Other},               {"\r\n", HeadLine::End},        {"HTTP/: x\r\n", HeadLine::Status},
      {"B: 2\r\n", HeadLine::Field},             {"\n", HeadLine::End},
  };
  // One reader and one response take all lines in turn, so the result depends on their order.
  // After an End the next line opens a new head, and that is why "HTTP/: x" is a Status here and
  // field "A" is dropped.
  for (const auto& [line, kind] : lines) EXPECT_EQ(reader.feed(line, into), kind) << line;
  // The second head's unreadable status line gives 0, and only its own field is kept.
  EXPECT_EQ(into.status, 0);
  ASSERT_EQ(into.headers.size(), 1u);
  EXPECT_EQ(into.headers[0], (kel::http::Header{"B", "2"}));
}

// Blanks at either end of a value are then trimmed: "0\r" becomes "0" and "\r1" becomes "1", while
// "a\rb" keeps its inner blank as "a b".
TEST(HttpHead, ABareCarriageReturnInAFieldIsABlank) {
  kel::http::HeadReader reader;
  kel::http::Response into;
  for (std::string_view line : {"HTTP/1.1 200 OK\r\n", "Content-Length: 0\r\r\n", "X-A: a\rb \r\n", "X-B:\r1\n"})
    EXPECT_NE(reader.feed(line, into), kel::http::HeadLine::Other) << line;
  EXPECT_EQ(into.content_length(), 0u);
  EXPECT_EQ(into.headers, (std::vector<kel::http::Header>{{"Content-Length", "0"}, {"X-A", "a b"}, {"X-B", "1"}}));
}
