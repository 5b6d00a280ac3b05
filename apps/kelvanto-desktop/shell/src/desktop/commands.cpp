/*
 * Adapts the desktop functions to the bridge: each body reads its arguments and managed state from
 * Args, calls the function that does the work and turns the result into an Answer. An argument or
 * state that cannot be had ends the body with that error before the work starts. State such as the
 * keep-awake slot and the platform services is looked up on each call, so it must be registered
 * with the application first. The table at the end ties page-visible names to bodies and decides
 * where each one runs.
 */
#include "desktop/desktop.hpp"

#include "desktop/appearance.hpp"
#include "desktop/command_registry.hpp"
#include "desktop/open_links.hpp"
#include "desktop/pickers.hpp"

namespace kel::desktop {

namespace {

using kel::bridge::Answer;
using kel::bridge::Args;
using kel::bridge::Command;
using kel::bridge::Mode;
using kel::bridge::reject;
using kel::bridge::reply_null;

// Answer::value takes finished JSON text, so these bare words reach the page as booleans, not
// strings.
Answer boolean(bool value) { return Answer::value(value ? "true" : "false"); }

Answer status_answer(const Status& status) { return status ? reply_null() : reject(status.error()); }

// The autostart question answers false when it cannot be asked.
bool autostart_enabled(fw::App& app) { return app.autostart().is_enabled().value_or(false); }

Answer get_autostart_command(Args& args) { return boolean(autostart_enabled(args.app())); }

Answer set_autostart_command(Args& args) {
  auto enabled = args.boolean("enabled");
  if (!enabled) return enabled.error();
  // A refused change shows only as an answer that differs from `enabled`.
  (void)(*enabled ? args.app().autostart().enable() : args.app().autostart().disable());
  // Asks the system again instead of echoing the argument. False after enabling can therefore mean
  // a refused change or a question that failed.
  return boolean(autostart_enabled(args.app()));
}

Answer get_keep_awake_command(Args& args) {
  auto slot = args.state<KeepAwakeSlot>();
  if (!slot) return slot.error();
  return boolean(get_keep_awake(**slot));
}

Answer set_keep_awake_command(Args& args) {
  auto slot = args.state<KeepAwakeSlot>();
  if (!slot) return slot.error();
  auto enabled = args.boolean("enabled");
  if (!enabled) return enabled.error();
  // Asking for the state already in force starts or stops no worker, but still writes the choice
  // to desktop.json.
  return boolean(set_keep_awake(**slot, *enabled));
}

Answer set_window_appearance_command(Args& args) {
  auto dark = args.boolean("dark");
  if (!dark) return dark.error();
  auto background = args.text("background");
  if (!background) return background.error();
  auto foreground = args.text("foreground");
  if (!foreground) return foreground.error();
  auto services = args.state<DesktopPlatform>();
  if (!services) return services.error();
  // The registered services must hold a title bar by now, as it is dereferenced here. Label and
  // colour format are checked inside the call.
  return status_answer(
      set_window_appearance(args.app(), args.caller(), *dark, *background, *foreground, *(*services)->title_bar));
}

Answer start_window_drag_command(Args& args) { return boolean(start_window_drag(args.app(), args.caller())); }

// The pickers answer from the dialog's callback; what they return here is not sent.
Answer pick_folder_command(Args& args) {
  pick_folder(args.app(), args.defer_reply());
  return reply_null();
}

Answer pick_material_files_command(Args& args) {
  pick_material_files(args.app(), args.defer_reply());
  return reply_null();
}

Answer open_project_directory_command(Args& args) {
  auto path = args.text("path");
  if (!path) return path.error();
  auto services = args.state<DesktopPlatform>();
  if (!services) return services.error();
  return status_answer(open_project_directory(*path, *(*services)->opener));
}

Answer open_external_url_command(Args& args) {
  auto url = args.text("url");
  if (!url) return url.error();
  auto services = args.state<DesktopPlatform>();
  if (!services) return services.error();
  // The job borrows the opener by reference, which holds because open_external_url waits for the
  // job before it returns.
  return status_answer(open_external_url(*url, *(*services)->opener, args.app().runtime()));
}

Answer get_command_registry_command(Args&) { return Answer::value(command_registry_json()); }

// Asks the system for nothing: the answer is the same fixed text as that of the status command
// below.
Answer request_native_computer_accessibility_command(Args&) {
  return Answer::value(native_computer_access_json());
}

Answer get_native_computer_permission_status_command(Args&) {
  return Answer::value(native_computer_access_json());
}

// Sync bodies run on the thread that delivers the call, Async ones in a runtime task.
// open_external_url waits for its job, so as Sync it would hold up that thread. Names are matched
// exactly and the first match wins, so a name repeated in a later group is never reached.
constexpr Command kCommands[] = {
    {"get_autostart", Mode::Sync, get_autostart_command},
    {"set_autostart", Mode::Sync, set_autostart_command},
    {"get_keep_awake", Mode::Sync, get_keep_awake_command},
    {"set_keep_awake", Mode::Sync, set_keep_awake_command},
    {"set_window_appearance", Mode::Sync, set_window_appearance_command},
    {"start_window_drag", Mode::Sync, start_window_drag_command},
    {"pick_folder", Mode::Async, pick_folder_command},
    {"pick_material_files", Mode::Async, pick_material_files_command},
    {"open_project_directory", Mode::Async, open_project_directory_command},
    {"open_external_url", Mode::Async, open_external_url_command},
    {"get_command_registry", Mode::Sync, get_command_registry_command},
    {"request_native_computer_accessibility", Mode::Sync, request_native_computer_accessibility_command},
    {"get_native_computer_permission_status", Mode::Sync, get_native_computer_permission_status_command},
};

}  // namespace

// Refers to the static array, so the Command pointer that an asynchronous call carries into its
// task stays valid.
kel::bridge::CommandGroup desktop_commands() { return kCommands; }

}  // namespace kel::desktop
