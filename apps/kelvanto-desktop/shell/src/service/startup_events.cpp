/*
 * Turns a start-up measurement sent by the page into a StartupEvent and writes it as one line into
 * the service log. Decoding checks the shape first, then each value against its list of names or
 * its integer range, and the first error ends it. Recording takes the decoded event as it is, so
 * the names in the log are those admitted here. Neither step creates the log.
 */
#include "service/startup_events.hpp"

#include <array>

#include "kelvanto/core/start_log.hpp"

namespace kel::service {

namespace {

using kel::json::Kind;
using kel::json::Node;

constexpr std::array<std::string_view, 2> kStages = {"health", "account"};
constexpr std::array<std::string_view, 8> kOutcomes = {"begin",        "ok",               "timeout", "network_error",
                                                       "http_error",   "invalid_response", "failed",  "cancelled"};
// Used for the check of unknown keys and for its message; a field added to the table in
// decode_startup_event must be added here too, or its key is refused.
constexpr std::array<std::string_view, 5> kFields = {"stage", "outcome", "attempt", "elapsed_ms", "status"};

// Joins the names for a message: two give "`health` or `account`", more give "`stage`, `outcome`,
// `attempt`, `elapsed_ms` or `status`".
template <std::size_t N>
std::string one_of(const std::array<std::string_view, N>& names) {
  std::string out;
  for (std::size_t i = 0; i < N; ++i) out += (i ? (i + 1 == N ? " or `" : ", `") : "`") + std::string(names[i]) + "`";
  return out;
}

// A name as a string, or as an object of exactly one key (the name) whose value is null.
template <std::size_t N>
Result<std::string> variant_of(const Node& node, const std::array<std::string_view, N>& names, std::string_view what) {
  // Points into the node, so no copy is made until a name has matched; both "http_error" and
  // {"http_error": null} arrive here as the same name.
  const std::string* name = nullptr;
  if (node.kind == Kind::String) name = &node.text;
  else if (node.kind == Kind::Object && node.members.size() == 1 && node.members[0].value.is_null())
    name = &node.members[0].key;
  else
    return fail(kel::json::invalid_type(node, std::string("enum ") + std::string(what)));
  // The comparison is exact, so "Health" is refused.
  for (auto n : names)
    if (n == *name) return *name;
  return fail(kel::json::at("unknown variant `" + *name + "`, expected " + one_of(names), node.end));
}

}  // namespace

Result<StartupEvent> decode_startup_event(const Node& node) {
  if (node.kind == Kind::Object) {
    for (const auto& m : node.members) {
      // Unknown keys are looked for before any value is read, so they are reported ahead of a
      // missing or ill-typed field.
      bool known = false;
      for (auto f : kFields) known = known || m.key == f;
      if (!known) return fail(kel::json::at("unknown field `" + m.key + "`, expected one of " + one_of(kFields), m.key_end));
    }
  } else if (node.kind == Kind::Array) {
    // In the array form the status cannot be left out: ["health","ok",1,1] is refused, and an
    // absent status has to be written as null.
    if (node.items.size() != 5)
      return fail(kel::json::at("invalid length " + std::to_string(node.items.size()) +
                                    ", expected struct StartupEvent with 5 elements",
                                node.end));
  } else {
    return fail(kel::json::invalid_type(node, "struct StartupEvent"));
  }
  // The order of the table is the order of the array form: ["account","ok",2,30,503] is attempt 2,
  // 30 ms, status 503. The flag after the name marks a field that may be missing.
  StartupEvent event;
  const kel::json::Field fields[] = {
      {"stage", false, [&](const Node& n) -> Status {
         auto v = variant_of(n, kStages, "Stage");
         if (!v) return fail(v.error());
         event.stage = *v;
         return {};
       }},
      {"outcome", false, [&](const Node& n) -> Status {
         auto v = variant_of(n, kOutcomes, "Outcome");
         if (!v) return fail(v.error());
         event.outcome = *v;
         return {};
       }},
      {"attempt", false, [&](const Node& n) -> Status {
         auto v = kel::json::as_u32(n);
         if (!v) return fail(v.error());
         event.attempt = *v;
         return {};
       }},
      {"elapsed_ms", false, [&](const Node& n) -> Status {
         auto v = kel::json::as_u32(n);
         if (!v) return fail(v.error());
         event.elapsed_ms = *v;
         return {};
       }},
      {"status", true, [&](const Node& n) -> Status {
         // An explicit null means the same as a missing key: the status stays empty.
         if (n.is_null()) return {};
         auto v = kel::json::as_u16(n);
         if (!v) return fail(v.error());
         event.status = *v;
         return {};
       }},
  };
  if (auto read = kel::json::read_record(node, fields, "struct StartupEvent"); !read) return fail(read.error());
  return event;
}

Status record_startup_event(const ServerProcess& service, const StartupEvent& event) {
  auto log = startlog::AppendLog::open_existing(service.log_path);
  if (!log) return fail("Cannot open startup log");
  // A missing status is written as null, so the logged request has the same five keys for each
  // event.
  startlog::Fields request = {{"stage", event.stage},
                              {"outcome", event.outcome},
                              {"attempt", event.attempt},
                              {"elapsed_ms", event.elapsed_ms},
                              {"status", event.status ? startlog::Fields(*event.status) : startlog::Fields(nullptr)}};
  startlog::Fields fields = {{"port", service.port}, {"request", std::move(request)}};
  if (!log->write(startlog::record(startlog::kWebview, "startup_request", fields) + "\n"))
    return fail("Cannot write startup log");
  return {};
}

}  // namespace kel::service
