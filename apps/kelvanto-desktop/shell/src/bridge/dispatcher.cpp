#include "dispatcher.hpp"

namespace kel::bridge {

namespace {

void run_body(fw::App& app, const Command& command, fw::InvokeCall& call) {
  Args args(app, call, command.name);
  Answer answer = command.body(args);
  if (!args.deferred()) call.reply(std::move(answer));
}

}  // namespace

bool invoke_guard(fw::App& app, fw::InvokeCall& call) {
  const auto& caller = call.caller;
  if (caller.label == kMainLabel && caller.is_app_origin() && caller.top_frame) return dispatch_command(app, call);
  call.reply(Answer::error_text(kRemotePagesRefused));
  return true;
}

const Command* find_command(std::string_view name) {
  for (const auto& group : command_groups())
    for (const auto& command : group)
      if (command.name == name) return &command;
  return nullptr;
}

bool dispatch_command(fw::App& app, fw::InvokeCall& call) {
  const Command* command = find_command(call.name);
  if (!command) return false;
  if (command->mode == Mode::Sync) {
    run_body(app, *command, call);
    return true;
  }
  app.runtime().spawn([&app, command, owned = std::move(call)]() mutable {
    run_body(app, *command, owned);
    // Bytes the body did not keep (a refused call's) go a few MiB at a time: freed at once,
    // hundreds of MiB hold the process's memory map, and the window's main loop with it.
    for (auto& [key, bytes] : owned.byte_args) fw::release_bytes(bytes);
  });
  return true;
}

}  // namespace kel::bridge
