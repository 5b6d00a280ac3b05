/*
 * Offers the page one command, which checks its arguments, turns them into an optional policy,
 * hands that to apply_desktop_brand and answers null on success.
 */
#include "branding/branding.hpp"

namespace kel::branding {

namespace {

using kel::bridge::Answer;
using kel::bridge::Args;
using kel::bridge::Command;
using kel::bridge::Mode;

Answer set_desktop_brand_command(Args& args) {
  auto enterprise = args.text("enterprise");
  if (!enterprise) return enterprise.error();
  // Absent or null: the brand is taken away.
  auto node = args.node("brand", true);
  if (!node) return node.error();
  std::optional<BrandPolicy> policy;
  if (*node) {
    auto read = read_brand_policy(**node);
    // A malformed brand is reported against its argument; a failure while applying a well-formed
    // one rejects the call instead.
    if (!read) return args.invalid("brand", read.error());
    policy = std::move(*read);
  }
  if (auto applied = apply_desktop_brand(args.app(), args.caller(), *enterprise, policy); !applied)
    return kel::bridge::reject(applied.error());
  return kel::bridge::reply_null();
}

constexpr Command kCommands[] = {
    {"set_desktop_brand", Mode::Sync, set_desktop_brand_command},
};

}  // namespace

kel::bridge::CommandGroup branding_commands() { return kCommands; }

}  // namespace kel::branding
