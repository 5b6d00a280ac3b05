/*
 * Turns a portal entry into a window confined to a set of origins. The entry is decoded, resolved
 * into a policy of one address and its allowed origins, and the window is then built with hooks
 * that test each navigation and download against that set. Both the set and the tests use the text
 * made by origin_text, so matching is plain string equality. One label serves for the window, so
 * at most one portal is opened and later calls bring it forward.
 */
#include "exports/contract_portal.hpp"

#include <arpa/inet.h>

#include <array>

#include "service/text.hpp"

namespace kel::exports {

namespace {

constexpr std::string_view kEntryName = "struct ContractPortalEntry";

// Folds only A to Z, whatever the locale; other bytes must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Makes no default-port test of its own: the port is written exactly when the Url holds one, so
// 8443 ends the text in ":8443".
std::string default_port_free_origin(const url::Url& u) {
  std::string origin = u.scheme + "://" + u.host.value_or("");
  if (u.port) origin += ":" + std::to_string(*u.port);
  return origin;
}

}  // namespace

Result<ContractPortalEntry> decode_contract_portal_entry(const json::Node& node) {
  ContractPortalEntry entry;
  // The order of the rows counts, since an entry given as an array is matched by position. The
  // setters write into the local entry, which is dropped if any of them fails.
  const json::Field fields[] = {
      {"schema_version", false,
       [&](const json::Node& n) -> Status {
         // Any 16-bit number decodes; resolve_portal_policy is what insists on 1.
         auto v = json::as_u16(n);
         if (!v) return fail(v.error());
         entry.schema_version = *v;
         return {};
       }},
      {"kind", false,
       [&](const json::Node& n) -> Status {
         auto v = json::as_text(n);
         if (!v) return fail(v.error());
         entry.kind = *v;
         return {};
       }},
      {"url", false,
       [&](const json::Node& n) -> Status {
         auto v = json::as_text(n);
         if (!v) return fail(v.error());
         entry.url = *v;
         return {};
       }},
      {"allowed_origins", true,
       [&](const json::Node& n) -> Status {
         return json::read_array(n, [&](const json::Node& item) -> Status {
           auto v = json::as_text(item);
           if (!v) return fail(v.error());
           // Duplicates are kept here and merge later in the policy's set.
           entry.allowed_origins.push_back(*v);
           return {};
         });
       }},
      {"auth_mode", false,
       [&](const json::Node& n) -> Status {
         auto v = json::as_text(n);
         if (!v) return fail(v.error());
         entry.auth_mode = *v;
         return {};
       }},
  };
  if (auto read = json::read_record(node, fields, kEntryName); !read) return fail(read.error());
  return entry;
}

std::string origin_text(const url::Url& u) { return default_port_free_origin(u); }

// Decides which hosts may use plain http. It judges the text alone, with no name lookup, so any
// name but localhost is refused even if it would resolve to a private address.
bool is_private_or_loopback_host(std::string_view host) {
  if (ascii_iequals(host, "localhost")) return true;
  std::string text(host);
  // URL hosts carry IPv6 addresses in brackets, which inet_pton does not accept.
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  std::array<unsigned char, 16> address{};
  if (inet_pton(AF_INET, text.c_str(), address.data()) == 1) {
    const unsigned a = address[0], b = address[1];
    // The 172 block is private only for second bytes 16 to 31: 20 passes, 32 does not.
    return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) || a == 127;
  }
  if (inet_pton(AF_INET6, text.c_str(), address.data()) == 1) {
    static constexpr std::array<unsigned char, 16> kLoopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (address == kLoopback) return true;
    // inet_pton writes network byte order, so the first two bytes form the leading 16-bit group.
    const unsigned first = (unsigned(address[0]) << 8) | address[1];
    // The masks keep the top 7 and 10 bits, for unique local and link-local addresses: 0xfd12
    // becomes 0xfc00 and 0xfe9a becomes 0xfe80, so both match, while 0xfec0 stays as it is and
    // fails.
    return (first & 0xfe00) == 0xfc00 || (first & 0xffc0) == 0xfe80;
  }
  return false;
}

// Returns the origin text on success. The first rule broken picks the sentence, and the host must
// be known to exist before the plain http test reads it.
Result<std::string> check_portal_url(const url::Url& u, bool origin_only) {
  if ((u.scheme != "https" && u.scheme != "http") || !u.host || u.host->empty()) return fail(std::string(kPortalScheme));
  if (!u.username.empty() || !u.password.empty()) return fail(std::string(kPortalCredentials));
  if (u.scheme == "http" && !is_private_or_loopback_host(*u.host)) return fail(std::string(kPortalPlainHttp));
  // Only listed origins must be bare; the address to open may have a path and query. A path of "/"
  // counts as none.
  if (origin_only && (u.pathname() != "/" || u.query || u.fragment)) return fail(std::string(kPortalOriginPath));
  return origin_text(u);
}

Result<PortalPolicy> resolve_portal_policy(const ContractPortalEntry& entry) {
  if (entry.schema_version != 1 || entry.kind != "web" || entry.auth_mode != "external")
    return fail(std::string(kPortalUnsupported));
  auto address = url::parse(service::trim_unicode(entry.url));
  if (!address) return fail(std::string(kPortalInvalidUrl));
  auto own = check_portal_url(*address, false);
  if (!own) return fail(own.error());
  // Counts entries as listed, before duplicates merge and without the portal's own origin, so the
  // set can reach 17.
  if (entry.allowed_origins.size() > 16) return fail(std::string(kPortalTooManyOrigins));
  // The portal's own origin is always in the set, so an empty list still lets its first page load.
  PortalPolicy policy{std::move(*address), {*own}};
  for (const auto& text : entry.allowed_origins) {
    auto origin = url::parse(service::trim_unicode(text));
    if (!origin) return fail(std::string(kPortalInvalidOrigin));
    auto checked = check_portal_url(*origin, true);
    // One bad origin fails the whole policy; it is not skipped.
    if (!checked) return fail(checked.error());
    policy.allowed_origins.insert(*checked);
  }
  return policy;
}

bool portal_origin_allowed(std::string_view text, const OriginSet& allowed) {
  auto parsed = url::parse(text);
  if (!parsed) return false;
  if (parsed->scheme == "blob") {
    // A blob URL carries the URL of its creator after the first colon, and that inner origin is
    // what counts.
    auto colon = text.find(':');
    auto inner = url::parse(text.substr(colon + 1));
    if (!inner) return false;
    // Unwrapped once only: a blob inside a blob still has the blob scheme and fails the next test.
    parsed = std::move(inner);
  }
  if (parsed->scheme != "https" && parsed->scheme != "http") return false;
  // The whole origin must be equal, so a subdomain or another port needs its own entry.
  return allowed.count(origin_text(*parsed)) > 0;
}

fw::NavigationDecision portal_navigation_filter(const OriginSet& allowed, const std::string& url) {
  return portal_origin_allowed(url, allowed) ? fw::NavigationDecision::Allow : fw::NavigationDecision::Deny;
}

bool portal_download_filter(const OriginSet& allowed, const fw::DownloadEvent& event) {
  // The origin is tested for the other event kinds; a finished download has nothing left to
  // refuse.
  if (event.kind == fw::DownloadEvent::Kind::Finished) return true;
  return portal_origin_allowed(event.url, allowed);
}

// Refuses every address, even one on an allowed origin.
fw::NewWindowDecision portal_new_window_handler(const std::string&) { return fw::NewWindowDecision::Deny; }

Result<json::Json> open_contract_portal(fw::App& app, const ContractPortalEntry& entry) {
  // Resolved before looking for an open window, so a bad entry is rejected even when the portal is
  // already showing.
  auto policy = resolve_portal_policy(entry);
  if (!policy) return fail(policy.error());
  const std::string origin = origin_text(policy->url);
  json::Json answer = json::Json::object();
  answer["opened"] = true;
  answer["origin"] = origin;
  if (auto existing = app.window(kContractPortalLabel)) {
    // Brought forward as it is: its page and its origins stay; the new policy is dropped.
    (void)existing->show();
    (void)existing->unminimize();
    (void)existing->set_focus();
    return answer;
  }
  fw::WindowSpec spec;
  spec.label = std::string(kContractPortalLabel);
  spec.url = policy->url.href();
  spec.title = std::string(kContractPortalTitle);
  spec.width = 1280;
  spec.height = 820;
  spec.min_width = 900;
  spec.min_height = 600;
  spec.remote = true;
  // The hooks outlive this function and its policy, hence a copy of the set in each.
  spec.on_navigation = [allowed = policy->allowed_origins](const std::string& url) {
    return portal_navigation_filter(allowed, url);
  };
  spec.on_download = [allowed = policy->allowed_origins](const fw::DownloadEvent& event) {
    return portal_download_filter(allowed, event);
  };
  spec.on_new_window = portal_new_window_handler;
  auto built = app.create_window(std::move(spec));
  if (!built) return fail("Could not open contract portal (" + built.error() + ")");
  return answer;
}

void close_contract_portal_window(fw::App& app) {
  if (auto portal = app.window(kContractPortalLabel)) (void)portal->destroy();
}

}  // namespace kel::exports
