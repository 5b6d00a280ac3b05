/*
 * Answers the marketing pages from fixtures dated around the current day, combined with what each
 * account has saved in memory. Most handlers that keep state find it through the user header,
 * while the two marketing_keep functions take the user as an argument and write to the same state.
 * marketing_analytics builds its fixture snapshot anew on each request and lays the handed-over
 * captures and sign-in states on it. The delivered files come from one constant table shared by
 * all accounts, which the listing, the reading and the ZIP export all use. Nothing is written to
 * disk, so a restart brings back the fixtures.
 */
#include "page/marketing.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "page/media.hpp"
#include "page/page_api.hpp"

namespace standin::page {
namespace {

using kel::json::Json;

std::string today_utc() {
  // Flooring the system clock to whole days gives the UTC date, so the day changes at midnight UTC
  // and not at local midnight.
  auto day = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  std::chrono::year_month_day ymd{day};
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return text;
}

// "YYYY-MM" of a date `months_back` months before `today`.
std::string month_before(const std::string& today, int months_back) {
  int year = std::stoi(today.substr(0, 4));
  int month = std::stoi(today.substr(5, 2)) - months_back;
  // Carries into earlier years: "2026-02-10" with 3 months back gives month -1, which becomes 11
  // with the year 2025, so the result is "2025-11".
  while (month < 1) {
    month += 12;
    year -= 1;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d", year, month);
  return text;
}

// What the service keeps in memory for its lifetime; the page's saves append to the history.
struct MarketingState {
  bool loaded = false;
  // Saves only append, so several entries may share an id; their order tells which one is later.
  Json records = Json::array();
  Json reminders = Json::array();
  std::map<std::string, Json> references;
  std::map<std::string, Json> intakes;
  // The presence of a session's key is what marks its question as answered, not the value kept
  // under it.
  std::map<std::string, Json> guidance_answers;
  // Goes up with each confirmed archive. The poster's fingerprint is made from it, so both change
  // together.
  int poster_version = 1;
  // Handed over by the desktop: the latest capture per platform and period, every capture kept
  // for the history, and whether each platform is signed in.
  std::map<std::pair<std::string, int>, Json> refreshed;
  // Unlike the map above, this keeps every accepted capture, so it grows until the process ends.
  Json refreshed_history = Json::array();
  // A platform missing here has had no report, and the fixture's own "connected" value stands for
  // it.
  std::map<std::string, bool> signed_in;
};

// Each account (the user header) has its own marketing records and captures, as in the service:
// what one account saves or refreshes never shows for another.
MarketingState& mstate(std::string_view user) {
  // std::less<> lets the map be searched with a string_view without building a string. A map does
  // not move its entries, so references handed out stay good when other accounts are added.
  static std::map<std::string, MarketingState, std::less<>> accounts;
  auto found = accounts.find(user);
  if (found == accounts.end()) found = accounts.emplace(std::string(user), MarketingState{}).first;
  MarketingState& instance = found->second;
  // Runs once per account. The dates in its records and reminders are fixed at that first use,
  // while marketing_analytics works from the current day each time.
  if (!instance.loaded) {
    instance.loaded = true;
    std::string today = today_utc();
    instance.records = marketing_fixture_records(today);
    // The review is due on the 28th of the current month: the first eight characters of
    // "2026-03-10" are "2026-03-", to which "28" is added. That day exists in every month.
    instance.reminders = Json::array({
        Json{{"id", "rem-review"}, {"title", "月度复盘：确认本月运营快照"}, {"due", today.substr(0, 8) + "28"}},
        Json{{"id", "rem-competitor"}, {"title", "竞品公开数据两周一次复查"}, {"due", today}},
    });
  }
  return instance;
}

// The state of the account a request is made for.
MarketingState& of_account(Exchange& ex) { return mstate(ex.request_header("X-Kelvanto-User")); }

// Builds one capture entry. Any number of days other than 7 is labelled as the 30 day period, so a
// new period needs a label of its own here.
Json capture(const std::string& platform, const std::string& name, int days, const std::string& last_day,
             const std::string& captured_at, Json metrics) {
  return Json{{"platform", platform}, {"name", name},         {"days", days},
              {"period", days == 7 ? "近7天" : "近30天"},    {"captured_at", captured_at},
              {"last_day", last_day}, {"metrics", std::move(metrics)}};
}

// Fractions are cut off, not rounded: a scale of 0.25 gives 45500 views and 207 shares (from
// 207.5). Followers are a fixed 56200 plus the scaled new followers, so the total stays plausible
// for a short period.
Json account_metrics(double scale) {
  return Json{{"views", static_cast<long>(182000 * scale)}, {"likes", static_cast<long>(9400 * scale)},
              {"comments", static_cast<long>(1260 * scale)}, {"shares", static_cast<long>(830 * scale)},
              {"followers", static_cast<long>(56200 + 2100 * scale)}, {"new_followers", static_cast<long>(2100 * scale)}};
}

// Amounts follow the scale, cut to whole numbers: 0.24 gives 355 orders (from 355.2). The two
// rates are ratios and stay the same for any period.
Json store_metrics(double scale) {
  return Json{{"visitors", static_cast<long>(24800 * scale)}, {"payment_amount", static_cast<long>(386000 * scale)},
              {"orders", static_cast<long>(1480 * scale)}, {"conversion_rate", 0.059}, {"refund_rate", 0.021}};
}

// The center's fixture conversations and what each delivered.
struct FixtureFile {
  const char* name;
  const char* role;
  // Null marks an image. file_content then supplies the shared PNG bytes, and
  // marketing_artifact_read answers with the type "image".
  const char* content;
};

// The literal is split before "c" and "B" because a hex escape takes in every hex digit that
// follows it; joined up, those letters would become part of the escape. It contains zero bytes, so
// its length has to come from sizeof.
constexpr char kPng[] =
    "\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\r"
    "IDATx\x9c" "c\xf8\xcf\xc0\xf0\x1f\x00\x05\x00\x01\xff\x89\x99=\x1d\x00\x00\x00\x00IEND\xae" "B`\x82";

// Built on the first call and never changed, so pointers and references to its entries stay good
// for the life of the process.
const std::map<std::string, std::vector<FixtureFile>>& fixture_sessions() {
  static const std::map<std::string, std::vector<FixtureFile>> sessions = {
      {"mk-spring-launch",
       {
           {"poster-spring-v1.png", "deliverable", nullptr},
           {"poster-spring-v2.png", "deliverable", nullptr},
           {"copy-spring-launch.md", "deliverable", "# 春季新节目上线\n\n岚禾电视台《城市早知道》全新改版，每天早上七点陪你出门。\n"},
           {"scene-studio.png", "deliverable", nullptr},
           {"marketing-proposal.json", "deliverable",
            R"({"title":"春季上线推广方案","goals":[{"metric":"views","target":300000}],"plans":[{"title":"抖音预告短片","date":"+3"},{"title":"小红书幕后图文","date":"+6"}]})"},
       }},
      {"mk-video-analysis",
       {
           {"storyboard-morning-show.md", "deliverable", "1. 开场：城市清晨航拍\n2. 主持人出镜\n3. 节目亮点快剪\n"},
           {"analysis-report-reference.md", "deliverable", "参考视频节奏分析：前三秒出现人物，平均镜头 1.8 秒。\n"},
           {"marketing-analysis.json", "deliverable",
            R"({"summary":"参考视频前三秒出现主持人，完播率更高","findings":["前三秒人物出镜","字幕大字号","结尾引导关注"]})"},
       }},
  };
  return sessions;
}

std::string file_content(const FixtureFile& file) {
  if (file.content) return file.content;
  // The explicit length keeps the zero bytes inside the image, where a plain C string would end
  // early. The 1 taken off is the literal's closing zero.
  return std::string(kPng, sizeof kPng - 1);
}

// Sends the 404 itself when the session is unknown, so a caller that gets null must return without
// replying again.
const std::vector<FixtureFile>* session_files(Exchange& ex) {
  auto found = fixture_sessions().find(ex.params.at(0));
  if (found == fixture_sessions().end()) {
    ex.reply_error(SOUP_STATUS_NOT_FOUND, "no artifacts for this session");
    return nullptr;
  }
  return &found->second;
}

// Write callback for libarchive; "out" is the string given to archive_write_open2. It reports the
// full size as taken, so the library does not offer the same bytes again.
la_ssize_t append_to_string(struct archive*, void* out, const void* data, size_t size) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

// Reading and saving share this answer, so the page gets the full records and reminders back after
// each save.
Json operations_answer(const MarketingState& s) { return Json{{"records", s.records}, {"reminders", s.reminders}}; }

}  // namespace

Json marketing_fixture_records(const std::string& today) {
  std::string month = today.substr(0, 7);
  std::string last = month_before(today, 1);
  // For "2026-03-10" the month is "2026-03", the month before is "2026-02" and day("08") gives
  // "2026-03-08". The days used here all exist in every month.
  auto day = [&](const char* dd) { return month + "-" + dd; };
  // The order is part of the data. "plan-old" appears twice like the first goal, and its archived
  // entry has to come after the planned one to count as the later version.
  return Json::array({
      Json{{"id", "goal-views"}, {"kind", "goal"}, {"month", month}, {"title", "短视频播放量"}, {"metric", "views"},
           {"target", 300000}, {"actual", 120000}, {"weight", 2}, {"version", 1}},
      Json{{"id", "goal-followers"}, {"kind", "goal"}, {"month", month}, {"title", "新增粉丝"}, {"metric", "followers"},
           {"target", 5000}, {"actual", 3100}, {"weight", 1}, {"version", 1}},
      // A later version of the first goal replaces it.
      Json{{"id", "goal-views"}, {"kind", "goal"}, {"month", month}, {"title", "短视频播放量"}, {"metric", "views"},
           {"target", 300000}, {"actual", 182000}, {"weight", 2}, {"version", 2}},
      Json{{"id", "profile-douyin"}, {"kind", "profile"}, {"title", "岚禾电视台 · 抖音"}, {"platform", "douyin"},
           {"positioning", "本地新闻与生活服务短视频"}, {"audience", "25–45 岁本地观众"}},
      Json{{"id", "profile-xhs"}, {"kind", "profile"}, {"title", "岚禾电视台 · 小红书"}, {"platform", "xiaohongshu"},
           {"positioning", "节目幕后与主持人日常"}, {"audience", "18–35 岁女性用户"}},
      Json{{"id", "comp-river"}, {"kind", "competitor"}, {"title", "江畔卫视"}, {"brand", "江畔传媒"}, {"product", "《早安江畔》"},
           {"tier", "direct"}, {"category", "地方卫视"}, {"frequency", "biweekly"},
           {"links", Json::array({"https://www.example.com/jiangpan"})},
           {"evidence", Json::array({Json{{"date", day("02")}, {"text", "抖音账号粉丝 82 万"}, {"gap", "无播放完成率"}}})}},
      Json{{"id", "comp-cloud"}, {"kind", "competitor"}, {"title", "云上生活频道"}, {"brand", "云上传媒"}, {"product", "生活服务直播"},
           {"tier", "indirect"}, {"category", "直播电商"}, {"frequency", "monthly"}, {"links", Json::array({"B08N5WRWNW"})},
           {"evidence", Json::array()}},
      Json{{"id", "plan-teaser"}, {"kind", "plan"}, {"title", "《城市早知道》改版预告"}, {"date", day("08")}, {"platform", "douyin"},
           {"status", "published"}},
      Json{{"id", "plan-backstage"}, {"kind", "plan"}, {"title", "主持人幕后图文"}, {"date", day("15")}, {"platform", "xiaohongshu"},
           {"status", "planned"}},
      Json{{"id", "plan-old"}, {"kind", "plan"}, {"title", "已取消的直播预热"}, {"date", day("03")}, {"platform", "channels"},
           {"status", "planned"}},
      Json{{"id", "plan-old"}, {"kind", "plan"}, {"title", "已取消的直播预热"}, {"archived", true}},
      Json{{"id", "review-" + last}, {"kind", "review"}, {"month", last}, {"title", last + " 运营复盘"}, {"attainment", 0.86},
           {"execution", 0.9}, {"published", 11}, {"delayed", 1}, {"confirmed", true},
           {"evidence", "抖音与小红书后台截图，均为公开数据"}, {"next", "加强周末档期短视频"}},
      Json{{"id", "pub-teaser"}, {"kind", "publication"}, {"title", "改版预告短片"}, {"platform", "douyin"}, {"date", day("08")},
           {"receipt", "DY-20260308-001"}},
      Json{{"id", "capture-daily"}, {"kind", "capture"}, {"title", "抖音日常采集"}, {"platform", "douyin"}, {"date", day("01")}},
  });
}

std::string zip_archive(const std::vector<std::pair<std::string, std::string>>& files) {
  // Declared before the writer and so destroyed after it, because freeing an archive that is still
  // open can call append_to_string once more.
  std::string out;
  std::unique_ptr<struct archive, int (*)(struct archive*)> writer(archive_write_new(), archive_write_free);
  archive_write_set_format_zip(writer.get());
  // Names go in as UTF-8 with the archive's UTF-8 flag, whatever the process locale is.
  archive_write_set_options(writer.get(), "hdrcharset=UTF-8");
  // A last block of 1 byte means no padding, so the output ends where the ZIP data ends.
  archive_write_set_bytes_in_last_block(writer.get(), 1);
  archive_write_open2(writer.get(), &out, nullptr, append_to_string, nullptr, nullptr);
  for (const auto& [name, content] : files) {
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname_utf8(entry.get(), name.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    // The size has to be set before the header is written, since libarchive takes no more data for
    // an entry than its header announced.
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(content.size()));
    archive_write_header(writer.get(), entry.get());
    archive_write_data(writer.get(), content.data(), content.size());
  }
  // Closing writes the ZIP's central directory through the callback, so "out" is not a complete
  // archive before this call.
  archive_write_close(writer.get());
  return out;
}

void marketing_operations(Exchange& ex) { ex.reply_json(SOUP_STATUS_OK, operations_answer(of_account(ex))); }

void marketing_operations_save(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  auto changes = body->find("changes");
  if (changes == body->end() || !changes->is_array()) {
    ex.reply_error(SOUP_STATUS_BAD_REQUEST, "changes must be a list");
    return;
  }
  // All changes are checked before the first one is stored, so one bad entry refuses the whole
  // save and leaves the records untouched. The id must be a string, while the kind only has to be
  // present.
  for (const Json& change : *changes) {
    if (!change.is_object() || !change.contains("id") || !change["id"].is_string() || !change.contains("kind")) {
      ex.reply_error(SOUP_STATUS_BAD_REQUEST, "each change needs an id and a kind");
      return;
    }
  }
  MarketingState& s = of_account(ex);
  for (const Json& change : *changes) s.records.push_back(change);
  ex.reply_json(SOUP_STATUS_OK, operations_answer(s));
}

// Stores what was captured for one platform and marks it as signed in, even when the list is
// empty. Entries without a whole number of days are skipped and do not stop the rest.
void marketing_keep_captures(std::string_view user, const std::string& platform, const Json& captures) {
  MarketingState& s = mstate(user);
  for (const Json& c : captures) {
    if (!c.is_object() || !c.contains("days") || !c["days"].is_number_integer()) continue;
    // One capture is held per platform and period: a second one for "douyin" and 7 days replaces
    // the first here, while the history keeps both.
    s.refreshed[{platform, c["days"].get<int>()}] = c;
    s.refreshed_history.push_back(c);
  }
  s.signed_in[platform] = true;
}

// Only the flag changes. Captures handed over earlier are kept and still shown by
// marketing_analytics.
void marketing_keep_sign_out(std::string_view user, const std::string& platform) { mstate(user).signed_in[platform] = false; }

namespace {

// The fixture's snapshot with what the desktop handed over laid on it: a refreshed capture
// replaces the one held for its platform and period and names the account it belongs to.
void apply_handed_over(const MarketingState& s, Json& platforms, Json& captures, Json& sign_out_states) {
  for (auto& p : platforms) {
    const auto found = s.signed_in.find(p["platform"].get<std::string>());
    // No report for this platform, so its fixture values and any sign-out state already set are
    // left alone.
    if (found == s.signed_in.end()) continue;
    p["connected"] = found->second;
    sign_out_states[found->first] = found->second ? "signed_in" : "signed_out";
  }
  // For each handed-over capture the list is rebuilt without the entry of the same platform and
  // days, and the new one is added at the end. Refreshed captures therefore come after the
  // untouched fixture ones.
  for (const auto& [key, capture] : s.refreshed) {
    Json kept = Json::array();
    for (auto& c : captures)
      if (!(c["platform"] == key.first && c["days"] == key.second)) kept.push_back(c);
    // Works on a copy, so the account id is added only to this answer and not to the stored
    // capture. A platform that is not in the list is still shown, but without an account id.
    Json shown = capture;
    for (const auto& p : platforms)
      if (p["platform"] == key.first) shown["account_id"] = p["id"];
    kept.push_back(shown);
    captures = kept;
  }
}

}  // namespace

void marketing_analytics(Exchange& ex) {
  std::string today = today_utc();
  std::string stamp = today + "T08:00:00Z";
  Json platforms = Json::array({
      Json{{"id", "douyin"}, {"kind", "account"}, {"platform", "douyin"}, {"name", "岚禾电视台"}, {"connected", true}},
      Json{{"id", "xiaohongshu"}, {"kind", "account"}, {"platform", "xiaohongshu"}, {"name", "岚禾电视台"}, {"connected", true}},
      Json{{"id", "channels"}, {"kind", "account"}, {"platform", "channels"}, {"name", "岚禾视频号"}, {"connected", false}},
      Json{{"id", "taobao"}, {"kind", "store"}, {"platform", "taobao"}, {"name", "岚禾优选旗舰店"}, {"connected", true}},
      Json{{"id", "jd"}, {"kind", "store"}, {"platform", "jd"}, {"name", "岚禾京东自营店"}, {"connected", false}},
  });
  // The two platforms that the fixture lists as not connected have no capture here; they get one
  // only when the desktop hands it over.
  Json captures = Json::array({
      capture("douyin", "岚禾电视台", 7, today, stamp, account_metrics(0.25)),
      capture("douyin", "岚禾电视台", 30, today, stamp, account_metrics(1.0)),
      capture("xiaohongshu", "岚禾电视台", 7, today, stamp, account_metrics(0.08)),
      capture("xiaohongshu", "岚禾电视台", 30, today, stamp, account_metrics(0.31)),
      capture("taobao", "岚禾优选旗舰店", 7, today, stamp, store_metrics(0.24)),
      capture("taobao", "岚禾优选旗舰店", 30, today, stamp, store_metrics(1.0)),
  });
  Json sign_out_states{{"douyin", "signed_in"}};
  MarketingState& s = of_account(ex);
  apply_handed_over(s, platforms, captures, sign_out_states);
  Json answer{{"platforms", platforms}, {"captures", captures}, {"signOutStates", sign_out_states}};
  // The past months are built only on request. Otherwise the field is still present as an empty
  // list, so its type does not change.
  if (query_value(ex, "history") == "1") {
    Json history = Json::array();
    for (int back = 1; back <= 3; ++back) {
      std::string month = month_before(today, back);
      std::string last = month + "-28";
      // The numbers shrink going back in time: 0.85 for last month, then 0.70 and 0.55. Each past
      // month's capture is dated the 28th, which exists in every month.
      double scale = 1.0 - 0.15 * back;
      history.push_back(capture("douyin", "岚禾电视台", 30, last, last + "T08:00:00Z", account_metrics(scale)));
      history.push_back(capture("xiaohongshu", "岚禾电视台", 30, last, last + "T08:00:00Z", account_metrics(scale * 0.3)));
      history.push_back(capture("taobao", "岚禾优选旗舰店", 30, last, last + "T08:00:00Z", store_metrics(scale)));
    }
    // Handed-over captures follow the fixture months in the order they arrived, so the history as
    // a whole is not sorted by date.
    for (const auto& c : s.refreshed_history) history.push_back(c);
    answer["history"] = history;
  } else {
    answer["history"] = Json::array();
  }
  ex.reply_json(SOUP_STATUS_OK, answer);
}

// A key with nothing saved gives an empty list, not an error. The run is null here because saving
// does not keep it.
void marketing_references(Exchange& ex) {
  MarketingState& s = of_account(ex);
  auto found = s.references.find(ex.params.at(0));
  ex.reply_json(SOUP_STATUS_OK, Json{{"references", found == s.references.end() ? Json::array() : found->second}, {"run", nullptr}});
}

void marketing_references_save(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  // A missing list counts as empty. The save replaces the stored references as a whole, so a body
  // without them clears what was there.
  Json refs = body->value("references", Json::array());
  if (!refs.is_array()) {
    ex.reply_error(SOUP_STATUS_BAD_REQUEST, "references must be a list");
    return;
  }
  of_account(ex).references[ex.params.at(0)] = refs;
  ex.reply_json(SOUP_STATUS_OK, Json{{"references", refs},
                                     {"run", Json{{"creation_type", body->value("creation_type", "")}, {"state", "prepared"}}}});
}

// The presenter feature is installed but not assigned to the demo member.
void marketing_presenter_access(Exchange& ex) {
  ex.reply_json(SOUP_STATUS_OK, Json{{"installation", "installed"}, {"assigned", false}});
}

// The same two maps go to every caller; nothing in the request is looked at.
void marketing_film_maps(Exchange& ex) {
  ex.reply_json(SOUP_STATUS_OK,
                Json{{"maps", Json::array({Json{{"id", "map-1"}, {"title", "开场航拍"}, {"seconds", 3}},
                                           Json{{"id", "map-2"}, {"title", "主持人出镜"}, {"seconds", 6}}})}});
}

void marketing_guidance(Exchange& ex) {
  MarketingState& s = of_account(ex);
  const std::string& session = ex.params.at(0);
  // One fixed question waits in each session until this account has answered it. Both branches are
  // built as Json, so null can stand for "nothing pending".
  Json pending = s.guidance_answers.count(session)
                     ? Json(nullptr)
                     : Json{{"callId", "call-1"}, {"question", "这条视频主要发布在哪个平台？"},
                            {"options", Json::array({"douyin", "xiaohongshu"})}};
  ex.reply_json(SOUP_STATUS_OK, Json{{"guidance", Json{{"pending", pending}}}});
}

void marketing_guidance_answer(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  // Only the id of the fixed question is accepted. The check does not ask whether it was answered
  // before, so a second answer replaces the first.
  if (body->value("callId", "") != "call-1") {
    ex.reply_error(SOUP_STATUS_CONFLICT, "no question is waiting under this call id");
    return;
  }
  // A missing answer is stored as null and still settles the question, because marketing_guidance
  // tests only for the key.
  of_account(ex).guidance_answers[ex.params.at(0)] = body->value("answer", Json(nullptr));
  ex.reply_json(SOUP_STATUS_OK, Json{{"guidance", Json{{"pending", nullptr}}}});
}

// Works in two steps. A preview hands out the current version and fingerprint, and the archive
// request must be confirmed and bring both back unchanged. With version 1 the page sends back 1
// and "fp-1"; the archive then moves to version 2, so repeating the same request is a conflict.
void marketing_poster_archive(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  MarketingState& s = of_account(ex);
  std::string fingerprint = "fp-" + std::to_string(s.poster_version);
  if (body->value("action", "") == "preview") {
    ex.reply_json(SOUP_STATUS_OK,
                  Json{{"channels", Json::array({Json{{"id", "main"}, {"width", 1080}, {"height", 1440},
                                                      {"layers", Json::array({"title", "subtitle", "logo"})}}})},
                       {"version", s.poster_version},
                       {"fingerprint", fingerprint}});
    return;
  }
  if (!body->value("confirmed", false)) {
    ex.reply_error(SOUP_STATUS_BAD_REQUEST, "the archive must be confirmed");
    return;
  }
  // The defaults -1 and "" can never match, since versions start at 1, so leaving out either field
  // is answered as a conflict too.
  if (body->value("expected", -1) != s.poster_version || body->value("fingerprint", "") != fingerprint) {
    ex.reply_error(SOUP_STATUS_CONFLICT, "the poster changed");
    return;
  }
  s.poster_version += 1;
  ex.reply_json(SOUP_STATUS_OK, Json{{"version", s.poster_version}});
}

void marketing_analysis_prepare(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  std::string source = body->value("source_id", "");
  std::string url = body->value("reference_url", "");
  // The two are equal only when both are missing or both are given, so exactly one of them has to
  // be present.
  if (source.empty() == url.empty()) {
    ex.reply_error(SOUP_STATUS_BAD_REQUEST, "give either source_id or reference_url");
    return;
  }
  ex.reply_json(SOUP_STATUS_OK, Json{{"request", Json{{"kind", source.empty() ? "reference_url" : "source"},
                                                      {"value", source.empty() ? url : source},
                                                      {"duration_seconds", 42}}}});
  // A paid order with nothing to list: with slowOrders on, only its answer comes late.
  answer_order_slowly(ex, {});
}

// Echoes the ids it was sent and keeps nothing, so the same receipt can be sent again with the
// same answer.
void marketing_receipt(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  ex.reply_json(SOUP_STATUS_OK, Json{{"receipt", Json{{"receipt_id", body->value("receipt_id", "")},
                                                      {"session_id", body->value("session_id", "")},
                                                      {"state", "accepted"}}}});
}

// An unknown key gives an empty draft with a null revision, the same shape as a saved record, so
// the page needs no special case.
void intake(Exchange& ex) {
  MarketingState& s = of_account(ex);
  auto found = s.intakes.find(ex.params.at(0));
  ex.reply_json(SOUP_STATUS_OK,
                Json{{"intake", found == s.intakes.end() ? Json{{"draft", Json::object()}, {"submittedRevision", nullptr}} : found->second}});
}

void intake_save(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  // Each save replaces the whole record. The revision is 1 when this save submits and null
  // otherwise; it does not count submissions.
  Json record{{"draft", body->value("draft", Json::object())},
              {"submittedRevision", body->value("submit", false) ? Json(1) : Json(nullptr)}};
  of_account(ex).intakes[ex.params.at(0)] = record;
  ex.reply_json(SOUP_STATUS_OK, Json{{"intake", record}});
}

void preflight(Exchange& ex) {
  ex.reply_json(SOUP_STATUS_OK, Json{{"stage", "quoted"}, {"quote", Json{{"credits", 120}, {"seconds", 30}}}});
}

// The body only has to be readable; nothing in it is used or stored. A later preflight therefore
// answers "quoted" again, with the same fixed quote.
void preflight_save(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  ex.reply_json(SOUP_STATUS_OK, Json{{"stage", "confirmed"}, {"quote", Json{{"credits", 120}, {"seconds", 30}}}});
}

// A short, finished event stream: the plan is accepted, runs and is delivered.
void plan_events(Exchange& ex) {
  std::string session = query_value(ex, "session");
  std::string body;
  int progress[] = {0, 50, 100};
  const char* states[] = {"accepted", "running", "delivered"};
  for (int i = 0; i < 3; ++i) {
    Json event{{"receipt_id", ex.params.at(0)}, {"state", states[i]}, {"progress", progress[i]}, {"session_id", session}};
    // The blank line at the end closes each event. All three are joined and sent as one finished
    // body, unlike the streams of open_event_stream.
    body += "event: plan\ndata: " + kel::json::compact(event) + "\n\n";
  }
  // g_bytes_new copies the text, so the answer does not depend on the local string.
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  ex.reply_bytes(SOUP_STATUS_OK, "text/event-stream", bytes);
  g_bytes_unref(bytes);
}

bool is_marketing_fixture_session(const std::string& id) { return fixture_sessions().count(id) != 0; }

void marketing_artifacts(Exchange& ex) {
  const auto* files = session_files(ex);
  if (!files) return;
  Json list = Json::array();
  std::string stamp = today_utc() + "T09:00:00Z";
  for (const FixtureFile& file : *files) {
    // The size is taken from file_content, the same bytes the export packs, so images are listed
    // with their real size. The path given here is the one marketing_artifact_read expects back.
    list.push_back(Json{{"name", file.name}, {"path", std::string("outputs/") + file.name}, {"role", file.role},
                        {"modified_at", stamp}, {"size", file_content(file).size()}});
  }
  ex.reply_json(SOUP_STATUS_OK, Json{{"artifacts", list}});
}

void marketing_artifact_read(Exchange& ex) {
  const auto* files = session_files(ex);
  if (!files) return;
  std::string path = query_value(ex, "path");
  for (const FixtureFile& file : *files) {
    // The path must match a table entry exactly, including "outputs/". It is only compared and
    // never opened on disk.
    if (path != std::string("outputs/") + file.name) continue;
    // For an image the answer holds just the type and path, not the bytes.
    if (!file.content) {
      ex.reply_json(SOUP_STATUS_OK, Json{{"type", "image"}, {"path", path}});
    } else {
      ex.reply_json(SOUP_STATUS_OK, Json{{"type", "text"}, {"path", path}, {"content", file.content}});
    }
    return;
  }
  ex.reply_error(SOUP_STATUS_NOT_FOUND, "no such artifact");
}

void session_artifacts_export(Exchange& ex) {
  const auto* files = session_files(ex);
  if (!files) return;
  std::vector<std::pair<std::string, std::string>> entries;
  // Inside the ZIP the files carry their plain names, without the "outputs/" prefix of the
  // listing.
  for (const FixtureFile& file : *files) entries.emplace_back(file.name, file_content(file));
  std::string zip = zip_archive(entries);
  GBytes* bytes = g_bytes_new(zip.data(), zip.size());
  ex.reply_bytes(SOUP_STATUS_OK, "application/zip", bytes);
  g_bytes_unref(bytes);
}

}  // namespace standin::page
