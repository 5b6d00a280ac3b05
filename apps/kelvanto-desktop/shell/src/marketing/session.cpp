/*
 * Carries out one marketing browser request, from the caller check to the JSON answer. Call::run
 * works in two stages: layout and close finish under the short views lock, while the other actions
 * queue on session_lock and then use the one stored session. An opening action first records its
 * view as requested, so older calls that ask still_requested() after a slow step find themselves
 * replaced and answer "cancelled". Service posts, page waits and scripts run without the views
 * lock, which is why that question is asked again after many of them.
 */
#include "marketing/session.hpp"

#include <atomic>
#include <climits>
#include <iostream>

#include "kelvanto/core/url.hpp"
#include "marketing/address_policy.hpp"
#include "marketing/page_scripts.hpp"

namespace kel::marketing {

namespace {

using json::Json;

// Both limits count bytes and are inclusive, since capture() refuses sizes above them.
constexpr std::size_t kReportNameLimit = 600;
constexpr std::size_t kReportTablesLimit = 200000;

auto browser() { return marketing_error("browser"); }
auto cancelled() { return marketing_error("cancelled"); }

Json ok_answer() { return Json{{"ok", true}}; }
Json sync_answer(std::string_view status) { return Json{{"ok", true}, {"sync", status}}; }

// A missing key, an explicit null and a value that is not an object all give null, so callers need
// just one type check.
Json member_or_null(const Json& value, const char* key) {
  if (value.is_object()) {
    auto it = value.find(key);
    if (it != value.end()) return *it;
  }
  return nullptr;
}

std::optional<std::string> text_member(const Json& value, const char* key) {
  Json v = member_or_null(value, key);
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Bounds smaller than 1 by 1 count as no visible place: 0.5 by 300 gives false, as does a request
// without bounds.
bool reconnect(const Request& r) { return r.bounds && r.bounds->width >= 1 && r.bounds->height >= 1; }

// The body of a post about the open session.
Json session_body(std::string_view action, const MarketingSession& session) {
  return Json{{"action", action}, {"platform", session.platform}, {"connection_id", session.connection.connection_id}};
}

// Lives for a single run() and keeps references, so the context and the request must outlive it.
class Call {
 public:
  Call(MarketingContext& c, const Request& r) : c_(c), r_(r), label_(marketing_view_label(r.view_id)) {}

  MarketingResult<Json> post(const Json& body) { return post_marketing_analytics(c_.service, r_.identity, body); }
  bool still_requested() { return c_.store.view_still_requested(r_.view_id); }

  // ---- open, disconnect, sign_out -----------------------------------------------------------

  MarketingResult<Json> open_like() {
    // Serves open, disconnect and sign_out, which all need a view on the connection's profile.
    // Disconnect posts "native-open" as well; it parts from open below, where it loads a blank
    // page and then clears the profile. r_.platform is read without a check because run() has
    // already refused a request that lacks it.
    const bool signing_out = r_.action == MarketingAction::SignOut;
    auto reply = post(Json{{"action", signing_out ? "native-sign-out" : "native-open"},
                           {"platform", *r_.platform},
                           {"reconnect", reconnect(r_)}});
    if (!reply) return tl::unexpected(reply.error());
    auto connection = read_connection(*reply);
    if (!connection) return tl::unexpected(connection.error());
    auto address = url::parse(connection->url);
    if (!address) return browser();
    // The policy also allows about:blank, hence the separate https test. The request is checked
    // again because a newer one may have taken its place during the post.
    if (!marketing_url_allowed(*address, connection->domains) || address->scheme != "https" || !still_requested())
      return cancelled();
    const bool opening = r_.action == MarketingAction::Open;
    const std::string start = opening ? address->href() : "about:blank";
    // A disconnect or sign_out may come without bounds; its view then gets a single pixel at the
    // origin.
    const Bounds first = r_.bounds.value_or(Bounds{0, 0, 1, 1});
    // Refused bounds leave nothing behind, not even the profile folder.
    if (!valid_bounds(first)) return marketing_error("bounds");
    auto folder = marketing_profile_folder(c_.state_dir, connection->profile_id);
    if (!folder) return tl::unexpected(folder.error());
    auto view = create_marketing_view(c_.app, label_, start, connection->profile_id, *folder, connection->domains, first);
    if (!view) return tl::unexpected(view.error());
    // Three outcomes: empty when the views lock failed, false when another view was requested
    // during creation, true when this one became active.
    std::optional<bool> active;
    if (auto slots = c_.store.views.lock()) active = activate_view(**slots, ViewKey{r_.view_id, r_.identity});
    // The view exists by now but has no slot pointing to it, so it must be closed here.
    if (!active || !*active) {
      if (auto closed = close_marketing_view(c_.app, r_.view_id); !closed) return tl::unexpected(closed.error());
      return active ? cancelled() : browser();
    }
    if (opening) {
      // Stored after activation, so a cancelled open leaves no session behind.
      c_.store.session = MarketingSession{*view, r_.view_id, r_.identity, *r_.platform, *connection, std::nullopt};
      return ok_answer();
    }
    return clear_profile(*view, *connection);
  }

  // Wipes the profile through its own view, then tells the service. The post comes last: if the
  // clearing or the closing fails, the service is not told that the connection has ended.
  MarketingResult<Json> clear_profile(const MarketingView& view, const Connection& connection) {
    if (!view.webview->hide()) return browser();
    // The clear is only handed over here; the one wait is for its effect on the cookies, and a
    // refusal reported meanwhile ends it.
    auto refused = std::make_shared<std::atomic<bool>>(false);
    // The flag is shared because the callback may still fire after the wait has run out and this
    // function has returned.
    view.webview->clear_browsing_data([refused](const Status& s) {
      if (!s) *refused = true;
    });
    // The flag is read once more after the wait, so a refusal that arrives at the last moment
    // still counts.
    const bool failed = !wait_cookies_cleared(*view.webview, kMarketingWaitLimit, [refused] { return refused->load(); }) ||
                        refused->load();
    // The view and its slots are given up before the outcome is looked at, so a failed clear
    // doesn't keep them. A clear failure is reported ahead of a close failure.
    auto closed = close_marketing_view(c_.app, r_.view_id);
    if (auto slots = c_.store.views.lock()) (void)forget_view(**slots, r_.view_id);
    if (failed) return browser();
    if (!closed) return tl::unexpected(closed.error());
    const bool signing_out = r_.action == MarketingAction::SignOut;
    return post(Json{{"action", signing_out ? "sign-out" : "disconnect"},
                     {"platform", *r_.platform},
                     {"connection_id", connection.connection_id}});
  }

  // ---- reload ---------------------------------------------------------------------------------

  MarketingResult<Json> reload(MarketingSession& session) {
    if (auto checked = post(session_body("native-check", session)); !checked) return tl::unexpected(checked.error());
    if (!still_requested()) return cancelled();
    // A kept 7-day result belongs to the page before the reload, so period pairing starts over.
    session.first_period.reset();
    if (auto waited = wait_marketing_page(session.view); !waited) return tl::unexpected(waited.error());
    // Cleared before the reload begins, so the old page's mark is not there to satisfy the second
    // wait.
    session.view.page->loaded = false;
    if (!session.view.webview->reload()) return browser();
    if (auto waited = wait_marketing_page(session.view); !waited) return tl::unexpected(waited.error());
    return ok_answer();
  }

  // ---- capture --------------------------------------------------------------------------------

  MarketingResult<Json> capture(MarketingSession& session) {
    if (auto checked = post(session_body("native-check", session)); !checked) return tl::unexpected(checked.error());
    if (!still_requested()) return cancelled();
    if (auto waited = wait_marketing_page(session.view); !waited) return tl::unexpected(waited.error());
    auto result = evaluate_marketing_script(session.view, std::string(explicit_capture_script()));
    if (!result) return tl::unexpected(result.error());
    // The three members must be strings, though empty ones pass. Anything else in the script's
    // result is forwarded as it is.
    for (const char* key : {"url", "text", "title"})
      if (!text_member(*result, key)) return browser();
    if (!still_requested()) return cancelled();
    if (r_.report) {
      // The tables are measured as compact JSON text, so whitespace in the request doesn't count
      // towards the limit.
      if (r_.report->name.empty() || r_.report->name.size() > kReportNameLimit ||
          json::compact(r_.report->tables).size() > kReportTablesLimit)
        return browser();
      (*result)["tables"] = r_.report->tables;
      (*result)["reportName"] = r_.report->name;
    }
    // An absent name or period is sent as null, so both keys are present in the body.
    Json body = session_body("capture", session);
    body["name"] = optional_text(r_.name);
    body["period"] = optional_text(r_.period);
    body["snapshot"] = std::move(*result);
    return post(body);
  }

  // ---- sync, sync_periods ---------------------------------------------------------------------

  MarketingResult<Json> sync(MarketingSession& session) {
    // Each call runs the reader script once and maps its status to an answer; "running" tells the
    // page that the work is not finished. For sync_periods the session carries the first result
    // over to a later call.
    const bool periods = r_.action == MarketingAction::SyncPeriods;
    if (periods) {
      if (session.platform != "douyin" && session.platform != "channels" && session.platform != "xiaohongshu")
        return marketing_error("unsupported");
    } else {
      // A plain sync abandons a half-finished pair, so the next sync_periods starts at 7 days
      // again.
      session.first_period.reset();
    }
    // The kept result decides the period: with none held the script is chosen for 7 days, and with
    // the 7-day one held for 30. The request's own days count for a plain sync alone.
    const std::optional<std::uint32_t> days =
        periods ? std::optional<std::uint32_t>(session.first_period ? 30 : 7) : r_.days;
    auto script = select_analytics_script(session.platform, days);
    if (!script) return marketing_error("unsupported");
    if (auto waited = wait_marketing_page(session.view); !waited) return tl::unexpected(waited.error());
    auto result = evaluate_marketing_script(session.view, *script);
    if (!result) return tl::unexpected(result.error());
    if (!still_requested()) return cancelled();

    // A missing or non-text status stays empty, equals none of the words below and ends in
    // reader_failed().
    const std::optional<std::string> status = text_member(*result, "status");
    if (status == "login") {
      session.first_period.reset();
      return sync_answer("login");
    }
    // first_period is kept here, so polling during the 30-day read doesn't lose the 7-day result.
    if (status == "running") return sync_answer("running");
    // For other platforms "ready" is no valid outcome and goes on to reader_failed().
    if (status == "ready" && session.platform == "taobao") return sync_answer("ready");
    if (status == "sync_limit" || status == "sync_access" || status == "sync_store_unavailable") {
      session.first_period.reset();
      return marketing_error(*status);
    }
    if (status != "complete") return reader_failed(session, *result);

    // Reached once the reader has completed; a failed cleanup discards its result instead of
    // posting it.
    auto cleaned = evaluate_marketing_script(session.view, std::string(analytics_cleanup_script));
    if (!cleaned) return tl::unexpected(cleaned.error());
    if (!still_requested()) return cancelled();
    if (!periods) {
      Json body = session_body("capture", session);
      body["name"] = member_or_null(*result, "name");
      body["period"] = member_or_null(*result, "period");
      body["snapshot"] = member_or_null(*result, "snapshot");
      return post(body);
    }
    // The first complete result is stored and yields no pair, so the answer is "running" and the
    // next call reads 30 days. The second complete result yields the pair, and both go to the
    // service in one post.
    auto paired = pair_period_results(session.first_period, std::move(*result));
    if (!paired) return tl::unexpected(paired.error());
    if (!*paired) return sync_answer("running");
    Json body = session_body("capture-periods", session);
    body["captures"] = period_captures({std::move((*paired)->first), std::move((*paired)->second)});
    return post(body);
  }

  MarketingResult<Json> reader_failed(MarketingSession& session, const Json& result) {
    session.first_period.reset();
    const std::string detail = sync_failure_detail(result);
    // The log gets the part before the first slash, the caller the whole detail:
    // "works/format-cursor/200/0" is logged as "works".
    std::cerr << "Marketing synchronization could not complete: " << detail.substr(0, detail.find('/')) << "\n";
    return tl::unexpected(MarketingBrowserError{"sync_failed", detail});
  }

  // ---- the call ---------------------------------------------------------------------------------

  MarketingResult<Json> run(std::string_view caller_label) {
    if (caller_label != "main" || !is_view_id(r_.view_id)) return marketing_error("access");
    // These actions run before the session lock is taken, so the page can move or close a view
    // while a long sync holds it.
    switch (r_.action) {
      case MarketingAction::Layout: return layout();
      case MarketingAction::Close: return close();
      case MarketingAction::Open:
      case MarketingAction::Disconnect:
      case MarketingAction::SignOut: {
        std::optional<std::string> previous;
        {
          auto slots = c_.store.views.lock();
          if (!slots) return browser();
          // Recorded before queueing on the session lock, so that the call now holding it can
          // notice and give up its turn sooner. The inner scope frees the views lock before the
          // previous view is closed.
          previous = request_view(**slots, ViewKey{r_.view_id, r_.identity});
        }
        if (previous) {
          if (auto closed = close_marketing_view(c_.app, *previous); !closed) return tl::unexpected(closed.error());
        }
        break;
      }
      default: break;
    }
    // The wait can be long, so the request may be out of date by the time it ends. The guard keeps
    // the lock until run() returns.
    auto held = c_.store.session_lock.lock();
    if (!still_requested()) return cancelled();
    switch (r_.action) {
      case MarketingAction::Open:
      case MarketingAction::Disconnect:
      case MarketingAction::SignOut:
        if (auto closed = close_marketing_view(c_.app, r_.view_id); !closed) return tl::unexpected(closed.error());
        // The old session goes whichever view it belonged to, so after a failed open a later
        // reload or sync answers "reopen".
        c_.store.session.reset();
        if (!r_.platform) return browser();
        return open_like();
      default: break;
    }
    auto& session = c_.store.session;
    // close() leaves the stored session alone, so a matching session doesn't prove that its view
    // still exists; hence the webview lookup.
    if (!session || session->view_id != r_.view_id || session->identity != r_.identity || !c_.app.webview(label_))
      return marketing_error("reopen");
    switch (r_.action) {
      case MarketingAction::Reload: return reload(*session);
      case MarketingAction::Capture: return capture(*session);
      // Sync and sync_periods are what remains here, as the other actions have returned above.
      default: return sync(*session);
    }
  }

  MarketingResult<Json> layout() {
    {
      auto slots = c_.store.views.lock();
      if (!slots) return browser();
      // Needs the view to be both requested and active, so a layout sent while the view is still
      // being created answers "cancelled".
      if (!view_is_current(**slots, r_.view_id, r_.identity)) return cancelled();
    }
    auto webview = c_.app.webview(label_);
    if (!webview) return marketing_error("reopen");
    if (auto placed = apply_marketing_bounds(c_.app, *webview, r_.bounds); !placed)
      return tl::unexpected(placed.error());
    return ok_answer();
  }

  // Closes the view if it was active. One that is merely requested loses its request, and the open
  // still creating it then fails to activate and closes it itself. An unknown id answers ok.
  MarketingResult<Json> close() {
    bool named = false;
    {
      auto slots = c_.store.views.lock();
      if (!slots) return browser();
      named = forget_view(**slots, r_.view_id);
    }
    if (named) {
      if (auto closed = close_marketing_view(c_.app, r_.view_id); !closed) return tl::unexpected(closed.error());
    }
    return ok_answer();
  }

 private:
  MarketingContext& c_;
  const Request& r_;
  std::string label_;
};

}  // namespace

// Builds the detail from listed words and numbers, so no free text from the page gets into it. The
// three slashes are there even when parts are empty: a null result gives "page/request//".
std::string sync_failure_detail(const Json& result) {
  std::string phase = "page";
  if (auto p = text_member(result, "phase"); p && (*p == "profile" || *p == "overview" || *p == "works" || *p == "identity"))
    phase = *p;
  std::string kind = "request";
  if (text_member(result, "status") == "sync_format") {
    kind = "format";
    static constexpr std::string_view kReasons[] = {"id", "list", "item", "date", "title", "period", "cursor", "duplicate"};
    if (auto reason = text_member(result, "formatReason")) {
      // An unlisted reason such as "size" leaves the plain "format".
      for (auto known : kReasons)
        if (*reason == known) kind = "format-" + *reason;
    }
  }
  std::string http;
  // Negative or fractional numbers leave this part empty: both -1 and 404.0 do.
  if (Json v = member_or_null(result, "httpStatus"); v.is_number_unsigned()) http = std::to_string(v.get<std::uint64_t>());
  std::string code;
  // Whole numbers within the signed 64-bit range are kept. 9223372036854775808 is one too large
  // and leaves the part empty, as does 1e2, which is read as floating point.
  if (Json v = member_or_null(result, "responseCode"); v.is_number_integer())
    code = v.is_number_unsigned() ? (v.get<std::uint64_t>() <= std::uint64_t(INT64_MAX) ? std::to_string(v.get<std::uint64_t>()) : "")
                                  : std::to_string(v.get<std::int64_t>());
  return phase + "/" + kind + "/" + http + "/" + code;
}

MarketingResult<Json> run_marketing_browser(MarketingContext& context, std::string_view caller_label,
                                            const Request& request) {
  Call call(context, request);
  return call.run(caller_label);
}

}  // namespace kel::marketing
