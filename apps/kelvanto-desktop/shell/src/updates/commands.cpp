#include "updates/updates.hpp"

namespace kel::updates {

namespace {

using kel::bridge::Answer;
using kel::bridge::Args;
using kel::bridge::Command;
using kel::bridge::Mode;
using kel::bridge::reject;

Answer status_answer(const Result<UpdateChannelStatus>& status) {
  return status ? kel::bridge::reply_json(to_json(*status)) : reject(status.error());
}

Answer get_update_channel_command(Args& args) {
  auto state = args.state<UpdateChannelState>();
  if (!state) return state.error();
  return status_answer((*state)->status());
}

Answer set_update_channel_command(Args& args) {
  // The argument is converted before the state is loaded or touched.
  auto text = args.text("channel");
  if (!text) return text.error();
  auto channel = parse_channel(*text);
  if (!channel) return args.invalid("channel", channel.error());
  auto state = args.state<UpdateChannelState>();
  if (!state) return state.error();
  return status_answer((*state)->set_channel(*channel));
}

Answer clear_pending_update_command(Args& args) {
  auto pending = args.state<PendingUpdate>();
  if (!pending) return pending.error();
  (*pending)->clear();
  return kel::bridge::reply_null();
}

constexpr Command kCommands[] = {
    {"get_update_channel", Mode::Sync, get_update_channel_command},
    {"set_update_channel", Mode::Sync, set_update_channel_command},
    {"clear_pending_update", Mode::Sync, clear_pending_update_command},
};

}  // namespace

kel::bridge::CommandGroup update_commands() { return kCommands; }

}  // namespace kel::updates
