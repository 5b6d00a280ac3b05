/*
 * Tests the way from a page's call to a command: which caller gets through, how an unknown name, a
 * missing state or a bad argument is reported, and what becomes of bytes sent along. Some tests
 * send whole calls through a headless app with invoke_guard as its handler, others build
 * bridge::Args by hand to look at decoding alone. The madvise defined here takes the place of the
 * C library's and fills the shared given_back record, which the test of refused bytes reads. That
 * test has to call watch before it sends its buffer.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "bridge/dispatcher.hpp"
#include "kelvanto/framework/headless.hpp"

using namespace kel;
using kel::fw::Answer;

namespace {

// The pages of one watched buffer that the program gave back (MADV_DONTNEED) before freeing it.
struct GivenBack {
  // madvise can be called from any thread, so the range and the counts are read and written under
  // this lock.
  std::mutex mutex;
  std::uintptr_t begin = 0, end = 0;
  std::size_t bytes = 0, largest = 0;
} given_back;

// Starts a new measurement: sets the address range and clears both counts. Only addresses are
// kept, so the buffer may be moved afterwards as long as the move keeps its memory where it is.
void watch(const fw::Bytes& buffer) {
  std::lock_guard<std::mutex> lock(given_back.mutex);
  given_back.begin = reinterpret_cast<std::uintptr_t>(buffer.data());
  given_back.end = given_back.begin + buffer.size();
  given_back.bytes = given_back.largest = 0;
}

std::size_t bytes_given_back() {
  std::lock_guard<std::mutex> lock(given_back.mutex);
  return given_back.bytes;
}

// Tells one release of the whole buffer from many small ones, which the sum alone cannot do.
std::size_t largest_piece_given_back() {
  std::lock_guard<std::mutex> lock(given_back.mutex);
  return given_back.largest;
}

}  // namespace

// Found before the C library's: every madvise of this test program passes here first. Only one
// that succeeded counts (an unmapped buffer's would not).
extern "C" int madvise(void* addr, std::size_t length, int advice) noexcept {
  // Asks the kernel directly; a call to madvise by name would come back to this function without
  // end.
  const int done = int(syscall(SYS_madvise, addr, length, advice));
  const auto at = reinterpret_cast<std::uintptr_t>(addr);
  std::lock_guard<std::mutex> lock(given_back.mutex);
  // Only a range wholly inside the watched buffer counts. Releases work on whole pages while a
  // buffer may begin or end within one, so the sum can stay below the buffer's size. Before the
  // first watch the range is 0 to 0 and no non-empty block fits in it.
  if (done == 0 && advice == MADV_DONTNEED && at >= given_back.begin && at + length <= given_back.end) {
    given_back.bytes += length;
    given_back.largest = std::max(given_back.largest, length);
  }
  return done;
}

namespace {

// Sets nothing but the guard and manages no state, which the missing state test depends on.
fw::Builder guarded_builder() {
  fw::Builder b;
  b.invoke_handler = bridge::invoke_guard;
  return b;
}

TEST(PageGuard, RefusesEveryCallerButTheMainPage) {
  fw::headless::HeadlessApp app(guarded_builder());
  struct Case {
    std::string label, origin;
    bool top;
    std::string window;
  } refused[] = {
      {"contract-portal", "https://portal.example", true, ""},
      {"marketing-view", "https://shop.example", true, "main"},  // a child view inside the main window
      {"Main", "kelvanto://localhost", true, ""},
      {"main ", "kelvanto://localhost", true, ""},
      {"mainx", "kelvanto://localhost", true, ""},
      {"main", "https://evil.example", true, ""},
      {"main", "kelvanto://localhost", false, ""},  // an embedded frame of the main page
  };
  for (const auto& c : refused) {
    for (const char* name : {"get_autostart", "no_such_command"}) {
      auto a = app.simulate_invoke(c.label, c.origin, name, "{}", c.top, c.window);
      EXPECT_EQ(a.kind, Answer::Kind::Reject) << c.label;
      EXPECT_EQ(a.json, "\"Remote pages cannot invoke Kelvanto commands\"") << c.label << " " << c.origin;
    }
  }
}

// This caller passes the guard, so the answer comes from the lookup of the name. Names match
// exactly: other case, a trailing space or one more letter is not found, and the text repeats the
// name as it was sent, even when it is empty.
TEST(PageGuard, UnknownNamesFromTheMainPageAreNotFound) {
  fw::headless::HeadlessApp app(guarded_builder());
  for (const char* name : {"GET_AUTOSTART", "get_autostart ", "get_autostartt", "", "x"}) {
    auto a = app.simulate_invoke("main", "kelvanto://localhost", name);
    EXPECT_EQ(a.kind, Answer::Kind::Reject);
    EXPECT_EQ(a.json, json::quote(fw::command_not_found_text(name)));
  }
}

// The app manages no state, so each command stops at the one it needs. Commands that take
// arguments get them here, so that the rejection is about the state and not about decoding.
TEST(ManagedState, AMissingStateIsNamedByItsType) {
  fw::headless::HeadlessApp app(guarded_builder());
  const struct {
    const char* command;
    const char* args;
    const char* state;
  } cases[] = {
      {"get_keep_awake", "{}", "KeepAwakeSlot"},
      {"open_external_url", R"({"url":"https://example.com/"})", "DesktopPlatform"},
      {"restart_sidecar", "{}", "ServerProcess"},
      {"get_update_channel", "{}", "UpdateChannelState"},
      {"clear_pending_update", "{}", "PendingUpdate"},
      {"plan_file_organization", R"({"root":"/nowhere"})", "OrganizerPlans"},
      {"set_tray_locale", R"({"locale":"en-US"})", "DesktopBrand"},
  };
  for (const auto& c : cases) {
    auto a = app.simulate_invoke("main", "kelvanto://localhost", c.command, c.args);
    EXPECT_EQ(a.kind, Answer::Kind::Reject) << c.command;
    EXPECT_EQ(a.json, json::quote(fw::state_not_managed_text(c.command, c.state))) << c.command;
  }
}

struct Decoded {
  Answer error;
  bool ok = false;
};

// Decodes one argument of `kind` from `body` the way a command body would.
std::string decode(const std::string& body, const std::string& kind, const std::string& key) {
  fw::Builder b;
  fw::headless::HeadlessApp app(std::move(b));
  fw::InvokeCall call;
  call.name = "some_command";
  call.body = body;
  bridge::Args args(app, call, "some_command");
  // Turns both outcomes into one string for the table: the printed value, or "error: " and the
  // error's JSON with its quotes and escapes as they are.
  auto show = [](auto r, auto print) -> std::string { return r ? print(*r) : "error: " + r.error().json; };
  if (kind == "text") return show(args.text(key), [](const std::string& v) { return v; });
  if (kind == "bool") return show(args.boolean(key), [](bool v) { return std::string(v ? "true" : "false"); });
  if (kind == "u64") return show(args.u64(key), [](std::uint64_t v) { return std::to_string(v); });
  if (kind == "opt_u64")
    return show(args.optional_u64(key), [](std::optional<std::uint64_t> v) { return v ? std::to_string(*v) : "none"; });
  if (kind == "bytes")
    return show(args.bytes(key), [](std::span<const std::uint8_t> v) { return std::to_string(v.size()) + " bytes"; });
  if (kind == "record")
    return show(args.record<std::string>(key,
                                         [](const json::Node& n) -> Result<std::string> {
                                           std::string out;
                                           // Both callbacks append to the same string, so the
                                           // result shows the order in which they ran. An object
                                           // is read in its own order,
                                           // `{"attempt":2,"stage":"health"}` giving `#2health`;
                                           // an array follows this field list, `["health",3]`
                                           // giving `health#3`.
                                           const json::Field fields[] = {
                                               {"stage", false,
                                                [&](const json::Node& v) -> Status {
                                                  auto t = json::as_text(v);
                                                  if (!t) return fail(t.error());
                                                  out += *t;
                                                  return {};
                                                }},
                                               {"attempt", false,
                                                [&](const json::Node& v) -> Status {
                                                  auto t = json::as_u32(v);
                                                  if (!t) return fail(t.error());
                                                  out += "#" + std::to_string(*t);
                                                  return {};
                                                }},
                                           };
                                           if (auto r = json::read_record(n, fields, "struct Event"); !r)
                                             return fail(r.error());
                                           return out;
                                         }),
                [](const std::string& v) { return v; });
  // No expected text in the table is "?", so a misspelled kind fails its case.
  return "?";
}

TEST(ArgumentDecoding, Table) {
  // The start shared by the refusals. The error is itself a JSON string, which is why it opens
  // with a quote and why quotes within the reason are escaped.
  const std::string bad = "error: \"invalid args `";
  // 18446744073709551615 is the largest u64 and must come through exactly, which a detour over a
  // double would not allow. 1.0 is refused like 1.5, as the written form decides and not the
  // value. An optional number may be missing or null, but -1 is still an error. The column in a
  // record's error counts within the argument's own text: `{"stage":"health"}` is 18 characters
  // long, and column 18 is its closing brace.
  struct Case {
    std::string body, kind, key, expected;
  } cases[] = {
      {R"({"root":"/tmp/a","other":1})", "text", "root", "/tmp/a"},
      {R"({"root":5})", "text", "root", bad + "root` for command `some_command`: invalid type: integer `5`, expected a string\""},
      {R"({})", "text", "root", bad + "root` for command `some_command`: command some_command missing required key root\""},
      {R"({"dark":"true"})", "bool", "dark", bad + "dark` for command `some_command`: invalid type: string \\\"true\\\", expected a boolean\""},
      {R"({"dark":false})", "bool", "dark", "false"},
      {R"({"n":18446744073709551615})", "u64", "n", "18446744073709551615"},
      {R"({"n":-1})", "u64", "n", bad + "n` for command `some_command`: invalid value: integer `-1`, expected u64\""},
      {R"({"n":1.5})", "u64", "n", bad + "n` for command `some_command`: invalid type: floating point `1.5`, expected u64\""},
      {R"({"n":1.0})", "u64", "n", bad + "n` for command `some_command`: invalid type: floating point `1.0`, expected u64\""},
      {R"({})", "opt_u64", "maxBytes", "none"},
      {R"({"maxBytes":null})", "opt_u64", "maxBytes", "none"},
      {R"({"maxBytes":7})", "opt_u64", "maxBytes", "7"},
      {R"({"maxBytes":-1})", "opt_u64", "maxBytes", bad + "maxBytes` for command `some_command`: invalid value: integer `-1`, expected u64\""},
      {R"({"bytes":[0,255,7]})", "bytes", "bytes", "3 bytes"},
      {R"({"bytes":[256]})", "bytes", "bytes", bad + "bytes` for command `some_command`: invalid value: integer `256`, expected u8\""},
      {R"({"event":{"attempt":2,"stage":"health","x":null}})", "record", "event", "#2health"},
      {R"({"event":["health",3]})", "record", "event", "health#3"},
      {R"({"event":{"stage":"health"}})", "record", "event", bad + "event` for command `some_command`: missing field `attempt` at line 1 column 18\""},
      {R"([1,2])", "text", "root", bad + "root` for command `some_command`: the arguments must be a JSON object\""},
      // A NUL would cut a path or a name short wherever it becomes a C string.
      {"{\"root\":\"/tmp\\u0000/evil\"}", "text", "root", bad + "root` for command `some_command`: the text contains a NUL character\""},
      // The member that nests too deeply is named, whichever one was asked for.
      {R"({"root":"/tmp","deep":)" + std::string(600, '[') + std::string(600, ']') + "}", "text", "root",
       bad + "deep` for command `some_command`: the arguments nest too deeply\""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.body, c.kind, c.key), c.expected) << c.body;
}

// A body of raw bytes has no members to look up, so asking for an argument by name must fail with
// an error that says so, not with a missing key.
TEST(ArgumentDecoding, RawByteBodyFailsKeyedArguments) {
  fw::headless::HeadlessApp app(fw::Builder{});
  fw::InvokeCall call;
  call.body = std::vector<std::uint8_t>{1, 2, 3};
  bridge::Args args(app, call, "save_transcript");
  auto r = args.text("name");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().json.find("raw bytes"), std::string::npos);
}

// A body that keeps the bytes past its return (a save waiting for its dialog) is handed the
// call's own buffer, not a copy of it; bytes sent as a JSON array are decoded for it.
TEST(ArgumentDecoding, TakenBytesAreTheCallsOwnBuffer) {
  fw::headless::HeadlessApp app(fw::Builder{});
  fw::InvokeCall call;
  call.body = std::string(R"({"name":"a.mp4","listed":[1,2,255],"wrong":[256]})");
  call.byte_args.emplace_back("bytes", std::vector<std::uint8_t>(1 << 20, 7));
  // Noted while the call still owns the bytes. The same address after take_bytes shows that the
  // memory itself was handed on; a copy would have the right content at another address.
  const std::uint8_t* buffer = call.byte_args.front().second.data();
  bridge::Args args(app, call, "save_media_result");
  auto taken = args.take_bytes("bytes");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->data(), buffer);
  EXPECT_EQ(taken->size(), std::size_t(1) << 20);
  // Not among byte_args, so it comes from the JSON body, where each number must fit in a byte: 255
  // does, the 256 of "wrong" does not.
  auto listed = args.take_bytes("listed");
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, (std::vector<std::uint8_t>{1, 2, 255}));
  EXPECT_FALSE(args.take_bytes("wrong"));
  EXPECT_FALSE(args.take_bytes("missing"));
}

// Bytes a call brought that no command keeps are given back before they are freed, whatever
// refused them: freed at once, hundreds of MiB hold the process's memory map, and the window.
TEST(ByteArguments, RefusedBytesAreGivenBackBeforeTheyAreFreed) {
  fw::headless::HeadlessApp app(guarded_builder());
  const struct {
    const char *why, *command, *args;
  } cases[] = {
      {"refused by the save's own checks", "save_contract_file", R"({"name":"contract.exe"})"},
      {"refused before the bytes were taken", "save_contract_file", "{}"},
      {"sent to a command that takes no bytes", "read_video_artifact", R"({"path":"/a","identity":""})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // 24 MiB. The limits below follow from it: at least 12 MiB given back in all, and at most 8
    // MiB in one piece.
    constexpr std::size_t kSize = std::size_t(24) << 20;
    fw::Bytes bytes(kSize, 7);
    // Has to come before the moves below, after which `bytes` no longer holds the buffer.
    watch(bytes);
    std::vector<std::pair<std::string, fw::Bytes>> byte_args;
    byte_args.emplace_back("bytes", std::move(bytes));
    auto a = app.simulate_invoke_with_bytes("main", "kelvanto://localhost", c.command, c.args, std::move(byte_args));
    // The answer may be there before the memory is released, so the next check keeps the app
    // running until enough has been given back or the wait is over.
    EXPECT_EQ(a.kind, Answer::Kind::Reject) << a.json;
    // Most of it, before the free, and in pieces.
    EXPECT_TRUE(app.pump_until([] { return bytes_given_back() >= kSize / 2; }, 10000))
        << bytes_given_back() << " bytes given back";
    // One release of all 24 MiB would satisfy the sum above and fails here.
    EXPECT_LE(largest_piece_given_back(), kSize / 3);
  }
}

// The first answer wins. A later one is dropped without an error and does not reach the callback.
TEST(Reply, AnswersOnce) {
  int delivered = 0;
  fw::Reply reply([&](const Answer&) { ++delivered; });
  reply(Answer::value("1"));
  reply(Answer::value("2"));
  EXPECT_EQ(delivered, 1);
  EXPECT_TRUE(reply.answered());
}

}  // namespace
