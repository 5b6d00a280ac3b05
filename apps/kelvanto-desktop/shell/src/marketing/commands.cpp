#include "bridge/jobs.hpp"
#include "kelvanto/core/state_dir.hpp"
#include "marketing/marketing.hpp"
#include "marketing/session.hpp"
#include "service/service_process.hpp"

namespace kel::marketing {

namespace {

using kel::bridge::Answer;
using kel::bridge::Args;
using kel::bridge::Command;
using kel::bridge::Mode;
using kel::bridge::reply_json;

// The page's promise rejects with the error record itself.
Answer error_answer(const MarketingBrowserError& error) { return Answer::error(json::compact(error_json(error))); }

Answer marketing_browser_command(Args& args) {
  auto server = args.state<service::ServerProcess>();
  if (!server) return server.error();
  auto store = args.state<MarketingStore>();
  if (!store) return store.error();
  auto request = args.record<Request>("request", decode_request);
  if (!request) return request.error();
  // A session action waits for the page, scripts and the local service while it holds the
  // session lock: it runs as a job of the blocking pool, never on a task thread. A run that
  // throws is a failure of the connector, answered as one.
  fw::App& app = args.app();
  return kel::bridge::answer_from_job(
      args, error_answer(marketing_error("browser").value()),
      [&app, store = *store, service = ServiceAddress{(*server)->port, (*server)->api_token}, caller = args.caller().label,
       request = std::move(*request)]() -> Answer {
        MarketingContext context{app, *store, service, resolve_state_dir(kStateFolderName)};
        auto result = run_marketing_browser(context, caller, request);
        return result ? reply_json(*result) : error_answer(result.error());
      });
}

constexpr Command kCommands[] = {
    {"marketing_browser", Mode::Async, marketing_browser_command},
};

}  // namespace

kel::bridge::CommandGroup marketing_commands() { return kCommands; }

}  // namespace kel::marketing
