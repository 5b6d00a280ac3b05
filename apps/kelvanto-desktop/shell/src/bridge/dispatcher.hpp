#pragma once
#include <span>

#include "command.hpp"

namespace kel::bridge {

inline constexpr std::string_view kRemotePagesRefused = "Remote pages cannot invoke Kelvanto commands";
inline constexpr std::string_view kMainLabel = "main";

// The command handler of the application: admits calls only from the main webview's own
// page (label "main", the app origin, its top frame) and dispatches them; every other caller is
// refused in the same words whatever it named. Answers whether the call was taken.
bool invoke_guard(fw::App& app, fw::InvokeCall& call);

// Selects the command by its exact name and answers the call once: synchronous commands here,
// asynchronous ones from a task of the runtime. False for an unknown name.
bool dispatch_command(fw::App& app, fw::InvokeCall& call);

// The command with exactly this name, or null. Allocates nothing.
const Command* find_command(std::string_view name);

// Every command of the table, group by group.
std::span<const CommandGroup> command_groups();

}  // namespace kel::bridge
