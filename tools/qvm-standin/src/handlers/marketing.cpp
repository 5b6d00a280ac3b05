#include <fstream>
#include <mutex>

#include "handlers/handlers.hpp"
#include "kelvanto/core/json.hpp"

namespace standin::handlers {

namespace {

using Json = kel::json::Json;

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
  GBytes* bytes = soup_message_body_flatten(body);
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data ? data : "", size);
  g_bytes_unref(bytes);
  return text;
}

// Tests read what the desktop sent: one line per post, the body as it came, after the user.
void record(const Home& home, std::string_view user, std::string_view body) {
  static std::mutex mutex;
  std::lock_guard<std::mutex> l(mutex);
  std::filesystem::create_directories(home.marketing_received().parent_path());
  std::ofstream out(home.marketing_received(), std::ios::app | std::ios::binary);
  out << Json{{"user", std::string(user)}, {"body", std::string(body)}}.dump() << "\n";
}

}  // namespace

void marketing_analytics(Exchange& ex) {
  const std::string text = body_text(ex);
  record(ex.service.home, ex.request_header("X-Kelvanto-User"), text);
  Json body = Json::parse(text, nullptr, false);
  if (!body.is_object() || !body.contains("action") || !body["action"].is_string()) {
    ex.reply_json(SOUP_STATUS_BAD_REQUEST, Json{{"code", "request"}, {"error", "the body must name an action"}});
    return;
  }
  const std::string action = body["action"];
  const std::string platform = body.value("platform", Json("")).is_string() ? body.value("platform", std::string()) : "";
  const PlatformConnection* connection = nullptr;
  for (const auto& p : platforms())
    if (p.platform == platform) connection = &p;
  if (!connection) {
    ex.reply_json(SOUP_STATUS_BAD_REQUEST, Json{{"code", "platform"}, {"error", "unknown platform"}});
    return;
  }
  const std::string connection_id = "connection-" + platform;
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
    ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"connected", false}, {"platform", platform}});
  } else if (action == "capture") {
    ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"capture", {{"platform", platform}, {"name", body.value("name", Json())}, {"period", body.value("period", Json())}}}});
  } else if (action == "capture-periods") {
    if (!body.contains("captures") || !body["captures"].is_array() || body["captures"].size() != 2) {
      ex.reply_json(SOUP_STATUS_CONFLICT, Json{{"code", "periods"}, {"error", "two periods are expected"}});
      return;
    }
    Json periods = Json::array();
    for (const auto& c : body["captures"]) periods.push_back(c.value("period", Json()));
    ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"captures", periods}});
  } else {
    ex.reply_json(SOUP_STATUS_BAD_REQUEST, Json{{"code", "action"}, {"error", "unknown action"}});
  }
}

}  // namespace standin::handlers
