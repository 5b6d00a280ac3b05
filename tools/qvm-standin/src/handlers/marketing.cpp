/*
 * Serves the marketing route, where one JSON post names an action and a platform. Every post is
 * first appended to a log file, then validated, then matched to a fixed table of platforms before
 * the action is dispatched. Opening actions answer from that table; captures are turned into
 * records with a day count, a last day and numeric metrics, and handed to the page's store
 * together with the user from the request header. The log file is shared by all requests and
 * guarded by a mutex.
 */
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "handlers/handlers.hpp"
#include "kelvanto/core/json.hpp"
#include "page/marketing.hpp"

namespace standin::handlers {

namespace {

using Json = kel::json::Json;

// The views do not own their text. That works because the table is static and filled from string
// literals.
struct PlatformConnection {
  std::string_view platform;
  std::string_view url;
  std::vector<std::string_view> domains;
};

// Where each platform's view starts and which hosts it may visit.
const std::vector<PlatformConnection>& platforms() {
  static const std::vector<PlatformConnection> table = {
      {"taobao", "https://sycm.taobao.com/portal/home.htm", {"taobao.com", "tmall.com", "alibaba.com"}},
      {"pinduoduo", "https://mms.pinduoduo.com/sycm/stores_data/operation", {"pinduoduo.com", "yangkeduo.com"}},
      {"jd", "https://sz.jd.com/sz/view/indexs/index.html", {"jd.com"}},
      {"channels", "https://channels.weixin.qq.com/platform", {"channels.weixin.qq.com", "weixin.qq.com"}},
      {"douyin", "https://creator.douyin.com/creator-micro/home", {"douyin.com"}},
      {"xiaohongshu", "https://creator.xiaohongshu.com/creator/home", {"xiaohongshu.com", "xhscdn.com"}},
  };
  return table;
}

// A profile id of 64 hexadecimal digits, fixed per platform (and per account in the real
// service), so a platform keeps its sign-in across views.
std::string profile_id(std::string_view platform) {
  // The hash state h carries over from one digit to the next. Each round mixes in the platform
  // name and the digits written so far, then emits the top four bits, a value from 0 to 15 that
  // indexes kHex. The result depends on the name alone, so changing a constant or the order of
  // mixing gives every platform a new profile id.
  std::string out;
  static constexpr char kHex[] = "0123456789abcdef";
  std::uint64_t h = 1469598103934665603ull;
  while (out.size() < 64) {
    for (char c : platform) h = (h ^ std::uint8_t(c)) * 1099511628211ull;
    h = (h ^ out.size()) * 1099511628211ull;
    out.push_back(kHex[h >> 60]);
  }
  return out;
}

std::string body_text(Exchange& ex) {
  SoupMessageBody* body = soup_server_message_get_request_body(ex.msg);
  // Flatten returns a reference that this function must release. The data pointer can be null for
  // an empty body, hence the substitute below; the explicit size keeps embedded zero bytes.
  GBytes* bytes = soup_message_body_flatten(body);
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data ? data : "", size);
  g_bytes_unref(bytes);
  return text;
}

// Tests read what the desktop sent: one line per post, the body as it came, after the user.
void record(const Home& home, std::string_view user, std::string_view body) {
  // One mutex for the whole process, held until the line is written, so lines from concurrent
  // posts cannot interleave.
  static std::mutex mutex;
  std::lock_guard<std::mutex> l(mutex);
  std::filesystem::create_directories(home.marketing_received().parent_path());
  std::ofstream out(home.marketing_received(), std::ios::app | std::ios::binary);
  // JSON escaping turns line breaks inside the body into \n, which keeps each post on a single
  // line even when the body is not valid JSON itself.
  out << Json{{"user", std::string(user)}, {"body", std::string(body)}}.dump() << "\n";
}

// The figures of a snapshot's "label: value" lines that the center shows, under the service's keys.
Json snapshot_metrics(const Json& snapshot) {
  static const std::vector<std::pair<std::string_view, std::string_view>> kKeys = {
      {"观看数", "views"},         {"点赞数", "likes"},          {"评论数", "comments"},
      {"分享数", "shares"},        {"粉丝总数", "followers"},    {"新增关注", "new_followers"},
      {"访客数", "visitors"},      {"成交金额", "payment_amount"}, {"成交订单数", "orders"},
      {"成交转化率", "conversion_rate"}};
  Json metrics = Json::object();
  // A snapshot without usable text gives an empty object, not an error, so the capture is still
  // recorded.
  if (!snapshot.is_object() || !snapshot.contains("text") || !snapshot["text"].is_string()) return metrics;
  std::istringstream lines(snapshot["text"].get<std::string>());
  for (std::string line; std::getline(lines, line);) {
    // Splits at the first colon followed by a space; lines without one are skipped.
    const auto colon = line.find(": ");
    if (colon == std::string::npos) continue;
    const std::string label = line.substr(0, colon);
    std::string value = line.substr(colon + 2);
    // Percentages are stored as fractions: "3.5%" loses its sign, parses as 3.5 and is kept as
    // 0.035.
    const bool percent = !value.empty() && value.back() == '%';
    if (percent) value.pop_back();
    char* end = nullptr;
    const double number = std::strtod(value.c_str(), &end);
    // The whole value must be a number. For "12 orders" strtod stops at the space, so the line is
    // dropped instead of being recorded as 12.
    if (value.empty() || *end != '\0') continue;
    // Labels must match exactly, and unknown ones are ignored. If a label appears twice, the later
    // line overwrites the earlier.
    for (const auto& [name, key] : kKeys)
      if (label == name) metrics[std::string(key)] = percent ? number / 100 : number;
  }
  return metrics;
}

// Accepts only ten-character dates. "2024-2-5" fails on length, and "2024-02-30" scans correctly
// but is refused by ymd.ok().
std::optional<std::chrono::sys_days> day_of(const std::string& text) {
  int y = 0;
  unsigned m = 0, d = 0;
  if (text.size() != 10 || std::sscanf(text.c_str(), "%4d-%2u-%2u", &y, &m, &d) != 3) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days(ymd);
}

// Flooring to seconds and then to days leaves the time of day as the difference. recorded_capture
// relies on this layout, taking the first ten characters as the date.
std::string utc_now() {
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const auto day = std::chrono::floor<std::chrono::days>(now);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss time{now - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  return text;
}

// A reader's capture as the service records it: its period "first 至 last" gives the days and the
// last day; a period of another form counts as the 7 days up to today.
Json recorded_capture(const std::string& platform, const Json& posted, const std::string& captured_at) {
  // A missing key yields null and a value of another type fails is_string, so both end as an empty
  // name instead of a failed conversion. The period below is treated likewise.
  const std::string name = posted.value("name", Json()).is_string() ? posted["name"].get<std::string>() : "";
  const std::string period = posted.value("period", Json()).is_string() ? posted["period"].get<std::string>() : "";
  static constexpr std::string_view kTo = " 至 ";
  // These defaults stay in force when the separator is absent, either date is invalid, or the last
  // day precedes the first.
  int days = 7;
  std::string last_day = captured_at.substr(0, 10);
  if (const auto at = period.find(kTo); at != std::string::npos) {
    // kTo.size() counts UTF-8 bytes, not characters, which is what substr needs to land on the
    // first digit of the second date.
    const auto first = day_of(period.substr(0, at)), last = day_of(period.substr(at + kTo.size()));
    if (first && last && *last >= *first) {
      // Both ends count: 2024-05-01 至 2024-05-07 differs by 6 and gives 7 days, while a single-day
      // period gives 1.
      days = static_cast<int>((*last - *first).count()) + 1;
      last_day = period.substr(at + kTo.size());
    }
  }
  return Json{{"platform", platform}, {"name", name}, {"days", days}, {"period", period},
              {"captured_at", captured_at}, {"last_day", last_day},
              {"metrics", snapshot_metrics(posted.value("snapshot", Json()))}};
}

}  // namespace

void marketing_analytics(Exchange& ex) {
  const std::string text = body_text(ex);
  // Recorded before any parsing, so posts that are refused below appear in the log as well.
  record(ex.service.home, ex.request_header("X-Kelvanto-User"), text);
  // With exceptions turned off, malformed text gives a discarded value, which the is_object test
  // then refuses.
  Json body = Json::parse(text, nullptr, false);
  if (!body.is_object() || !body.contains("action") || !body["action"].is_string()) {
    ex.reply_json(SOUP_STATUS_BAD_REQUEST, Json{{"code", "request"}, {"error", "the body must name an action"}});
    return;
  }
  const std::string action = body["action"];
  // A missing or non-string platform becomes empty, matches no table entry and is answered as an
  // unknown platform.
  const std::string platform = body.value("platform", Json("")).is_string() ? body.value("platform", std::string()) : "";
  const PlatformConnection* connection = nullptr;
  for (const auto& p : platforms())
    if (p.platform == platform) connection = &p;
  if (!connection) {
    ex.reply_json(SOUP_STATUS_BAD_REQUEST, Json{{"code", "platform"}, {"error", "unknown platform"}});
    return;
  }
  const std::string connection_id = "connection-" + platform;
  // Both actions get the same address and hosts. No sign-out is stored here; that happens only for
  // the sign-out action below.
  if (action == "native-open" || action == "native-sign-out") {
    Json domains = Json::array();
    for (auto d : connection->domains) domains.push_back(std::string(d));
    ex.reply_json(SOUP_STATUS_OK, Json{{"connection_id", connection_id},
                                       {"profile_id", profile_id(platform)},
                                       {"url", std::string(connection->url)},
                                       {"domains", domains}});
  } else if (action == "native-check") {
    ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"connected", true}});
  } else if (action == "disconnect" || action == "sign-out") {
    // Closing a view leaves the sign-in as it is; signing out ends it.
    if (action == "sign-out") page::marketing_keep_sign_out(ex.request_header("X-Kelvanto-User"), platform);
    ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"connected", false}, {"platform", platform}});
  } else if (action == "capture") {
    Json capture = recorded_capture(platform, body, utc_now());
    // The store call takes an array, so a single capture is wrapped in one.
    page::marketing_keep_captures(ex.request_header("X-Kelvanto-User"), platform, Json::array({capture}));
    ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"capture", capture}});
  } else if (action == "capture-periods") {
    // Exactly two captures are required; anything else is answered with a conflict before a record
    // is stored.
    if (!body.contains("captures") || !body["captures"].is_array() || body["captures"].size() != 2) {
      ex.reply_json(SOUP_STATUS_CONFLICT, Json{{"code", "periods"}, {"error", "two periods are expected"}});
      return;
    }
    // Taken once, so both periods carry the same capture time and the same fallback last day.
    const std::string captured_at = utc_now();
    Json captures = Json::array();
    for (const auto& c : body["captures"]) captures.push_back(recorded_capture(platform, c, captured_at));
    page::marketing_keep_captures(ex.request_header("X-Kelvanto-User"), platform, captures);
    ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"captures", captures}});
  } else {
    ex.reply_json(SOUP_STATUS_BAD_REQUEST, Json{{"code", "action"}, {"error", "unknown action"}});
  }
}

}  // namespace standin::handlers
