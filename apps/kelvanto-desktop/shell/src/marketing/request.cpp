/*
 * Decodes the page's JSON node into a typed Request and recognises the text forms of a view id.
 * decode_request gives json::read_record a table of fields whose handlers write into a local
 * Request; bounds and report are nested records read through tables of their own. A failing
 * handler's error is passed up, so the caller gets either a filled Request or one complaint. Apart
 * from the action name, values are checked for type and not for sense: an odd view id decodes, and
 * the caller has to ask is_view_id about it.
 */
#include "marketing/request.hpp"

#include <array>
#include <cmath>

namespace kel::marketing {

namespace {

// The position of a name is its MarketingAction value, because decode_request casts the index:
// "sync_periods" is at index 6 and SyncPeriods is 6. Reordering or inserting on one side means
// doing the same on the other.
constexpr std::array<std::string_view, 9> kActionNames = {"open",         "layout",     "close",
                                                          "reload",       "capture",    "sync",
                                                          "sync_periods", "disconnect", "sign_out"};

Status take_text(const json::Node& n, std::string& out) {
  auto v = json::as_text(n);
  if (!v) return fail(v.error());
  out = std::move(*v);
  return {};
}

// JSON null for an optional field means absent.
Status take_optional_text(const json::Node& n, std::optional<std::string>& out) {
  // The target is left as it was, which is empty for a fresh Request.
  if (n.is_null()) return {};
  std::string text;
  if (auto r = take_text(n, text); !r) return r;
  out = std::move(text);
  return {};
}

Status take_f64(const json::Node& n, double& out) {
  auto v = json::as_f64(n);
  if (!v) return fail(v.error());
  out = *v;
  return {};
}

Result<Bounds> decode_bounds(const json::Node& node) {
  Bounds b;
  // The handlers hold b by reference, so the table must not outlive this call.
  const json::Field fields[] = {
      {"x", false, [&](const json::Node& n) { return take_f64(n, b.x); }},
      {"y", false, [&](const json::Node& n) { return take_f64(n, b.y); }},
      {"width", false, [&](const json::Node& n) { return take_f64(n, b.width); }},
      {"height", false, [&](const json::Node& n) { return take_f64(n, b.height); }},
  };
  if (auto r = json::read_record(node, fields, "struct Bounds"); !r) return fail(r.error());
  return b;
}

Result<Report> decode_report(const json::Node& node) {
  Report report;
  const json::Field fields[] = {
      {"name", false, [&](const json::Node& n) { return take_text(n, report.name); }},
      {"tables", false,
       [&](const json::Node& n) -> Status {
         report.tables = json::to_json(n);
         return {};
       }},
  };
  if (auto r = json::read_record(node, fields, "struct Report"); !r) return fail(r.error());
  return report;
}

// Plain ASCII ranges, so the answer doesn't depend on the locale and a byte of a multibyte
// character is simply no digit.
bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool all_hex(std::string_view s) {
  for (char c : s)
    if (!hex(c)) return false;
  return true;
}

// The 8-4-4-4-12 layout: 32 digits and 4 hyphens make 36 characters, with the hyphens at offsets
// 8, 13, 18 and 23.
bool hyphenated(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !hex(s[i])) return false;
  }
  return true;
}

}  // namespace

Result<Request> decode_request(const json::Node& node) {
  Request r;
  // An array request is matched by position, so the order of these entries is part of the format.
  // The flag is true for exactly the fields held as std::optional in Request.
  const json::Field fields[] = {
      {"action", false,
       [&](const json::Node& n) -> Status {
         std::string name;
         if (auto t = take_text(n, name); !t) return t;
         // The match is exact and case-sensitive: "sync" gives index 5, while "Sync" falls through
         // to the error below.
         for (std::size_t i = 0; i < kActionNames.size(); ++i) {
           if (kActionNames[i] == name) {
             r.action = MarketingAction(i);
             return {};
           }
         }
         return fail(json::at("unknown variant `" + name + "`", n.end));
       }},
      {"view_id", false, [&](const json::Node& n) { return take_text(n, r.view_id); }},
      {"identity", false, [&](const json::Node& n) { return take_text(n, r.identity); }},
      {"platform", true, [&](const json::Node& n) { return take_optional_text(n, r.platform); }},
      {"bounds", true,
       [&](const json::Node& n) -> Status {
         if (n.is_null()) return {};
         auto b = decode_bounds(n);
         if (!b) return fail(b.error());
         r.bounds = *b;
         return {};
       }},
      {"name", true, [&](const json::Node& n) { return take_optional_text(n, r.name); }},
      {"period", true, [&](const json::Node& n) { return take_optional_text(n, r.period); }},
      {"days", true,
       [&](const json::Node& n) -> Status {
         if (n.is_null()) return {};
         auto d = json::as_u32(n);
         if (!d) return fail(d.error());
         r.days = *d;
         return {};
       }},
      {"report", true,
       [&](const json::Node& n) -> Status {
         if (n.is_null()) return {};
         auto rep = decode_report(n);
         if (!rep) return fail(rep.error());
         r.report = std::move(*rep);
         return {};
       }},
  };
  if (auto read = json::read_record(node, fields, "struct Request"); !read) return fail(read.error());
  return r;
}

// The length picks the form: 32 bare digits, 38 for 36 plus two braces, 45 for the nine characters
// of "urn:uuid:" plus 36. Every other length reaches hyphenated(), which refuses anything but 36,
// the empty string included.
bool is_view_id(std::string_view text) {
  if (text.size() == 32) return all_hex(text);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') return hyphenated(text.substr(1, 36));
  if (text.size() == 45 && text.starts_with("urn:uuid:")) return hyphenated(text.substr(9));
  return hyphenated(text);
}

std::string marketing_view_label(std::string_view view_id) { return "marketing-" + std::string(view_id); }

}  // namespace kel::marketing
