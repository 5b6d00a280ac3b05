/*
 * Pins how a byte-range header turns into a slice of a served body: first as a bare decision, then
 * on a finished response, then through a headless app's serve call. The last two stages share one
 * 1000-byte clip whose bytes follow their own index, so a slice cut at the wrong offset shows in
 * its content. The app tests also fix which requests get as far as the configured serve callback
 * and what path it is given.
 */
#include <gtest/gtest.h>

#include "kelvanto/framework/app_scheme.hpp"
#include "kelvanto/framework/headless.hpp"

namespace kel::fw {
namespace {

TEST(ByteRange, DecidesEachHeaderForm) {
  struct Case {
    std::string_view header;
    std::uint64_t size;
    RangeKind kind;
    ByteRange range;
  };
  // Header ends are inclusive while the expected range is an offset and a length: "bytes=90-1000"
  // of 100 is clamped to 90 through 99, giving {90, 10}, and "bytes=-30" starts at 100 - 30 = 70.
  // A malformed "bytes" header is Unsatisfiable, but another unit or a list of ranges falls back
  // to the whole body.
  const Case cases[] = {
      {"", 100, RangeKind::Whole, {}},
      {"bytes=0-9", 100, RangeKind::Partial, {0, 10}},
      {"bytes=10-", 100, RangeKind::Partial, {10, 90}},
      {"bytes=-30", 100, RangeKind::Partial, {70, 30}},
      {"bytes=-300", 100, RangeKind::Partial, {0, 100}},
      {"bytes=90-1000", 100, RangeKind::Partial, {90, 10}},
      {"bytes=99-99", 100, RangeKind::Partial, {99, 1}},
      {"Bytes = 5 - 6", 100, RangeKind::Partial, {5, 2}},
      {"bytes=0-99999999999999999999999", 100, RangeKind::Partial, {0, 100}},
      {"bytes=100-", 100, RangeKind::Unsatisfiable, {}},
      {"bytes=100-200", 100, RangeKind::Unsatisfiable, {}},
      {"bytes=9-3", 100, RangeKind::Unsatisfiable, {}},
      {"bytes=-0", 100, RangeKind::Unsatisfiable, {}},
      {"bytes=0-", 0, RangeKind::Unsatisfiable, {}},
      {"bytes=-5", 0, RangeKind::Unsatisfiable, {}},
      {"bytes=", 100, RangeKind::Unsatisfiable, {}},
      {"bytes=-", 100, RangeKind::Unsatisfiable, {}},
      {"bytes=a-b", 100, RangeKind::Unsatisfiable, {}},
      {"bytes=+1-2", 100, RangeKind::Unsatisfiable, {}},
      {"bytes 0-9", 100, RangeKind::Unsatisfiable, {}},
      {"items=0-9", 100, RangeKind::Whole, {}},  // an other unit is ignored
      {"bytes=0-1,5-6", 100, RangeKind::Whole, {}},  // several ranges: the whole body
  };
  for (const Case& c : cases) {
    const RangeDecision d = decide_byte_range(c.header, c.size);
    EXPECT_EQ(d.kind, c.kind) << c.header << " of " << c.size;
    // Outside Partial the table's range is only a filler, so it is not compared.
    if (c.kind == RangeKind::Partial) {
      EXPECT_EQ(d.range, c.range) << c.header;
    }
  }
}

SchemeResponse video() {
  Bytes body(1000);
  // The cast wraps at 256, so byte 100 holds 100 but byte 999 holds 999 - 768 = 231.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i);
  return {200, "video/mp4", body};
}

TEST(ByteRange, CutsServedResponses) {
  const RangedResponse part = apply_byte_range(video(), "bytes=100-199");
  EXPECT_EQ(part.response.status, 206);
  EXPECT_EQ(part.response.content_type, "video/mp4");
  EXPECT_EQ(part.content_range, "bytes 100-199/1000");
  ASSERT_EQ(part.response.body.size(), 100u);
  EXPECT_EQ(part.response.body.front(), 100);

  const RangedResponse tail = apply_byte_range(video(), "bytes=-1");
  EXPECT_EQ(tail.content_range, "bytes 999-999/1000");
  EXPECT_EQ(tail.response.body, Bytes{static_cast<std::uint8_t>(999 % 256)});

  // Offset 1000 is one past the last byte, so nothing can be sent and the content range carries
  // the total size alone.
  const RangedResponse bad = apply_byte_range(video(), "bytes=1000-");
  EXPECT_EQ(bad.response.status, 416);
  EXPECT_EQ(bad.content_range, "bytes */1000");
  EXPECT_TRUE(bad.response.body.empty());

  const RangedResponse whole = apply_byte_range(video(), "");
  EXPECT_EQ(whole.response.status, 200);
  EXPECT_EQ(whole.response.body.size(), 1000u);
  EXPECT_TRUE(whole.content_range.empty());

  // A range must not turn an error answer into 206 or 416; the 404 passes through as it was.
  const RangedResponse missing = apply_byte_range({404, {}, {}}, "bytes=0-1");
  EXPECT_EQ(missing.response.status, 404);
  EXPECT_TRUE(missing.content_range.empty());
}

TEST(AppScheme, OriginOfAUrl) {
  struct Case {
    const char* url;
    const char* origin;
  } cases[] = {
      {"kelvanto://localhost/index.html", "kelvanto://localhost"},
      {"kelvanto://localhost", "kelvanto://localhost"},
      {"kelvanto://LocalHost/a?b#c", "kelvanto://localhost"},
      {"https://example.com:8443/x", "https://example.com:8443"},
      {"http://127.0.0.1:3080/v1/health", "http://127.0.0.1:3080"},
      {"about:blank", ""},
      {"data:text/html,hi", ""},
      {"not a url", ""},
      {"", ""},
  };
  // The origin keeps scheme, host and port, with the host in lower case; a URL without a "//" host
  // part gives an empty string.
  for (const auto& c : cases) EXPECT_EQ(origin_of(c.url), c.origin) << c.url;
}

TEST(AppScheme, ServesTheAppOriginOnlyAndCutsRanges) {
  Builder b;
  std::vector<std::string> asked;
  // The callback holds a reference to `asked`, which is declared before the app and so outlives
  // it.
  b.config.serve = [&](std::string_view path) {
    asked.emplace_back(path);
    return path == "/clip.mp4" ? video() : SchemeResponse{404, "text/plain", {}};
  };
  headless::HeadlessApp app(std::move(b));

  // The query and fragment are dropped before the callback sees the path; otherwise its comparison
  // would fail and answer 404.
  const RangedResponse part = app.serve("kelvanto://localhost/clip.mp4?t=1#x", "bytes=10-19");
  EXPECT_EQ(part.response.status, 206);
  EXPECT_EQ(part.content_range, "bytes 10-19/1000");
  EXPECT_EQ(part.response.body.front(), 10);

  EXPECT_EQ(app.serve("kelvanto://localhost/clip.mp4").response.body.size(), 1000u);
  EXPECT_EQ(app.serve("kelvanto://localhost/clip.mp4", "bytes=5000-").response.status, 416);
  // Another origin never reaches the server, whatever its path.
  EXPECT_EQ(app.serve("kelvanto://elsewhere/clip.mp4").response.status, 404);
  EXPECT_EQ(app.serve("https://localhost/clip.mp4").response.status, 404);
  // Three entries for five calls: the unsatisfiable range still ran the callback, while the two
  // foreign origins, one differing only in scheme, added nothing.
  const std::vector<std::string> expected{"/clip.mp4", "/clip.mp4", "/clip.mp4"};
  EXPECT_EQ(asked, expected);
}

TEST(AppScheme, WithoutAServerEveryPathIsNotFound) {
  headless::HeadlessApp app(Builder{});
  // The range header does not change the 404 that stands in for the unset callback.
  const RangedResponse r = app.serve("kelvanto://localhost/index.html", "bytes=0-1");
  EXPECT_EQ(r.response.status, 404);
  EXPECT_TRUE(r.content_range.empty());
  EXPECT_STREQ(reason_phrase(r.response.status), "Not Found");
  EXPECT_STREQ(reason_phrase(206), "Partial Content");
}

}  // namespace
}  // namespace kel::fw
