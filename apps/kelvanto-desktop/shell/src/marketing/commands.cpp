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
using kel::bridge::reply_null;

Answer marketing_browser_command(Args& args) {
  auto server = args.state<service::ServerProcess>();
  if (!server) return server.error();
  auto store = args.state<MarketingStore>();
  if (!store) return store.error();
  auto request = args.record<Request>("request", decode_request);
  if (!request) return request.error();
  // A session action waits for the page, scripts and the local service while it holds the
  // session lock: it runs as a job of the blocking pool, never on a task thread.
  fw::Reply reply = args.defer_reply();
  fw::App& app = args.app();
  (void)app.runtime().spawn_blocking([&app, reply, store = *store, service = ServiceAddress{(*server)->port, (*server)->api_token},
                                      caller = args.caller().label, request = std::move(*request)] {
    MarketingContext context{app, *store, service, resolve_state_dir(kStateFolderName)};
    auto result = run_marketing_browser(context, caller, request);
    reply(result ? reply_json(*result) : Answer::error(json::compact(error_json(result.error()))));
  });
  return reply_null();
}

constexpr Command kCommands[] = {
    {"marketing_browser", Mode::Async, marketing_browser_command},
};

}  // namespace

kel::bridge::CommandGroup marketing_commands() { return kCommands; }

}  // namespace kel::marketing
