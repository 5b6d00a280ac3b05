#pragma once
// A headless program whose only commands are the update commands, with the real argument
// handling.
#include "kelvanto/framework/headless.hpp"
#include "updates/updates.hpp"

namespace kel::updates::test {

inline kel::fw::Builder update_command_builder() {
  kel::fw::Builder b;
  b.invoke_handler = [](kel::fw::App& app, kel::fw::InvokeCall& call) {
    for (const auto& command : update_commands()) {
      if (command.name != call.name) continue;
      kel::bridge::Args args(app, call, command.name);
      kel::fw::Answer answer = command.body(args);
      if (!args.deferred()) call.reply(std::move(answer));
      return true;
    }
    return false;
  };
  return b;
}

}  // namespace kel::updates::test
