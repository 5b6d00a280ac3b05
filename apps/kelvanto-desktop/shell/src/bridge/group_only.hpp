#pragma once
// For the tests of one subsystem's commands on the headless backend: a builder whose handler
// routes page calls straight to that group's bodies (the real table and page guard are tested
// with the bridge). The group must be a function returning the same span on every call.
#include "bridge/command.hpp"

namespace kel::bridge {

template <CommandGroup (*Group)()>
fw::Builder group_only() {
  fw::Builder builder;
  builder.invoke_handler = [](fw::App& app, fw::InvokeCall& call) {
    for (const auto& command : Group()) {
      if (command.name != call.name) continue;
      Args args(app, call, command.name);
      call.reply(command.body(args));
      return true;
    }
    return false;
  };
  return builder;
}

}  // namespace kel::bridge
