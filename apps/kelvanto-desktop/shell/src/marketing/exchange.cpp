/*
 * Sends marketing requests to the local service and turns the replies into values or fixed error
 * codes. post_marketing_analytics checks the identity, serialises the body and hands status and
 * text to read_service_reply; read_connection gives a connection reply its typed form. Analytics
 * periods are matched in a slot the caller owns, which pair_period_results fills and empties, and
 * period_captures cuts a list of states down to three members each.
 */
#include "marketing/exchange.hpp"

#include <nlohmann/json.hpp>

#include "kelvanto/core/http.hpp"
#include "marketing/address_policy.hpp"

namespace kel::marketing {

namespace {

constexpr std::size_t kReplyLimit = 512000;
// Twice kReplyLimit, used only when the body's action is "capture-periods".
constexpr std::size_t kPeriodsReplyLimit = 1024000;

auto browser() { return marketing_error("browser"); }

// Header values may hold tab and bytes of 128 and above, but no other control byte.
bool header_value_allowed(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 32 && c != '\t') || c == 127) return false;
  return true;
}

json::Json member_or_null(const json::Json& state, const char* key) {
  if (state.is_object()) {
    auto it = state.find(key);
    if (it != state.end()) return *it;
  }
  return nullptr;
}

}  // namespace

// Goes through text and back to change the container type: {"b":1,"a":2} comes out as
// {"a":2,"b":1}, nested objects included.
std::string sorted_compact(const json::Json& value) {
  // nlohmann's plain json keeps object members in a std::map, which orders names by bytes.
  const nlohmann::json sorted = nlohmann::json::parse(json::compact(value), nullptr, false);
  return sorted.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The body must be JSON whatever the status, so a 200 with unreadable text is still "browser".
MarketingResult<json::Json> read_service_reply(std::uint16_t status, std::string_view body, bool capture_periods) {
  auto node = json::parse(body);
  if (!node) return browser();
  json::Json value = json::to_json(*node);
  if (status >= 200 && status <= 299) return value;
  if (!value.is_object()) return browser();
  auto code = value.find("code");
  if (code == value.end() || !code->is_string()) return browser();
  const std::string text = code->get<std::string>();
  // The status splits this code: "access" with 503 becomes "company_unavailable", with any other
  // failing status it stays "access".
  if (text == "access") return marketing_error(status == 503 ? "company_unavailable" : "access");
  if (text == "reopen" || text == "no_metrics") return marketing_error(text);
  // The same service code reads differently by action: "sync_failed" for a period capture, else
  // "browser". Codes not listed here also end as "browser", so no unknown service text passes
  // through.
  if (text == "snapshot" || text == "periods") return marketing_error(capture_periods ? "sync_failed" : "browser");
  return browser();
}

MarketingResult<json::Json> post_marketing_analytics(const ServiceAddress& service, std::string_view identity,
                                                     const json::Json& body) {
  // is_object comes first because value() throws on other JSON types.
  const bool capture_periods = body.is_object() && body.value("action", json::Json()) == "capture-periods";
  // A line break in the identity would end its header early, so such a value is refused before
  // anything is sent.
  if (!header_value_allowed(identity)) return browser();
  http::Request request;
  request.method = "POST";
  request.url = "http://127.0.0.1:" + std::to_string(service.port) + "/v1/marketing/analytics";
  request.headers = {{"X-Kelvanto-Token", service.api_token},
                     {"X-Kelvanto-User", std::string(identity)},
                     {"Content-Type", "application/json"}};
  request.body = sorted_compact(body);
  request.total_timeout = std::chrono::milliseconds(20000);
  request.max_body_bytes = capture_periods ? kPeriodsReplyLimit : kReplyLimit;
  request.max_redirects = 0;
  request.use_proxy = false;
  auto response = http::send(request);
  if (!response) return browser();
  return read_service_reply(response->status, response->body, capture_periods);
}

// Accepts an array of exactly four values in fixed order, or an object with the four names, whose
// other members are ignored. One domain that is not a string fails the whole reply, but a dropped
// entry does not. The list can therefore end up empty, and the address policy then allows only
// about:blank.
MarketingResult<Connection> read_connection(const json::Json& reply) {
  Connection c;
  auto text = [](const json::Json& v, std::string& out) {
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
  };
  auto domains = [&](const json::Json& v) {
    if (!v.is_array()) return false;
    for (const auto& d : v) {
      std::string host;
      if (!text(d, host)) return false;
      // Entries that would widen the policy to whole top-level domains are dropped.
      if (auto domain = normalize_marketing_domain(host)) c.domains.push_back(std::move(*domain));
    }
    return true;
  };
  if (reply.is_array()) {
    if (reply.size() != 4 || !text(reply[0], c.connection_id) || !text(reply[1], c.profile_id) ||
        !text(reply[2], c.url) || !domains(reply[3]))
      return browser();
    return c;
  }
  if (!reply.is_object()) return browser();
  auto field = [&](const char* key) -> const json::Json* {
    auto it = reply.find(key);
    return it == reply.end() ? nullptr : &*it;
  };
  const json::Json *id = field("connection_id"), *profile = field("profile_id"), *url = field("url"),
                   *hosts = field("domains");
  if (!id || !profile || !url || !hosts || !text(*id, c.connection_id) || !text(*profile, c.profile_id) ||
      !text(*url, c.url) || !domains(*hosts))
    return browser();
  return c;
}

// A success holding no pair means the result now waits in the slot. Account "A" followed by "A"
// gives the pair in arrival order; "A" followed by "B" fails and keeps neither. A result without
// an account also clears the one waiting, so the next period starts afresh.
MarketingResult<std::optional<std::pair<json::Json, json::Json>>> pair_period_results(std::optional<json::Json>& slot,
                                                                                      json::Json result) {
  const json::Json account = member_or_null(result, "accountId");
  if (!account.is_string() || account.get<std::string>().empty()) {
    slot.reset();
    return marketing_error("sync_failed");
  }
  // Emptied before the accounts are compared, so the slot is free again whether they match or not.
  std::optional<json::Json> held = std::exchange(slot, std::nullopt);
  if (!held) {
    slot = std::move(result);
    return std::optional<std::pair<json::Json, json::Json>>();
  }
  const json::Json first_account = member_or_null(*held, "accountId");
  if (!first_account.is_string() || first_account != account) return marketing_error("sync_failed");
  return std::optional<std::pair<json::Json, json::Json>>(std::pair(std::move(*held), std::move(result)));
}

// Keeps the order of the states; a member a state lacks is sent as null, not left out.
json::Json period_captures(const std::vector<json::Json>& states) {
  json::Json captures = json::Json::array();
  for (const auto& state : states) {
    json::Json capture = json::Json::object();
    capture["name"] = member_or_null(state, "name");
    capture["period"] = member_or_null(state, "period");
    capture["snapshot"] = member_or_null(state, "snapshot");
    captures.push_back(std::move(capture));
  }
  return captures;
}

}  // namespace kel::marketing
