/*
 * Provides what an app needs whatever its backend: its data folder, shared states keyed by type,
 * the script that sends an event to a page, and the routing of page calls. A call enters at
 * route_invoke and goes to the framework's own commands once the config admits it, or to the
 * builder's handler. What neither takes is answered as not found. The Webview defaults at the end
 * refuse the operations that need a child view.
 */
#include "kelvanto/framework/app_base.hpp"

#include <cstdlib>

namespace kel::fw {

bool is_framework_command(std::string_view name) { return name.starts_with("plugin:"); }

Result<std::filesystem::path> App::local_data_dir() const {
  const char* data = std::getenv("XDG_DATA_HOME");
  std::filesystem::path base;
  // The variable counts only when it holds an absolute path; empty or relative values fall back to
  // HOME, so /home/u gives /home/u/.local/share/ plus the identifier.
  if (data && *data && std::filesystem::path(data).is_absolute()) {
    base = data;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return fail("the user's data folder cannot be found");
    base = std::filesystem::path(home) / ".local" / "share";
  }
  return base / config().identifier;
}

AppBase::AppBase(Builder builder) : builder_(std::move(builder)) {}

// Runs before the members are destroyed, so the states and the builder still exist while the
// runtime shuts down.
AppBase::~AppBase() { runtime_.shutdown(); }

bool AppBase::manage_erased(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard<std::mutex> l(states_mutex_);
  // The first value of a type stays: emplace does not replace it, and a second one answers false.
  return states_.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> AppBase::state_erased(std::type_index type) const {
  std::lock_guard<std::mutex> l(states_mutex_);
  auto it = states_.find(type);
  return it == states_.end() ? nullptr : it->second;
}

std::string AppBase::event_script(std::string_view event, const Json& payload) {
  return "window.__KELVANTO_BRIDGE__&&window.__KELVANTO_BRIDGE__.event.__dispatch(" + json::quote(event) + "," +
         json::compact(payload) + ");";
}

void AppBase::route_invoke(InvokeCall&& call) {
  if (is_framework_command(call.name)) {
    const auto& admit = builder_.config.admit_framework_command;
    // Without an admit hook, framework commands are refused, so a config has to opt in.
    if (!admit || !admit(call.name, call.caller)) {
      call.reply(Answer::error_text(std::string(call.name) + " not allowed on window \"" + call.caller.window_label +
                                    "\", webview \"" + call.caller.label + "\", URL: " + call.caller.origin));
      return;
    }
    // False means that no reply was made or kept for later, so the answer falls to this place.
    if (!handle_framework_command(call))
      call.reply(Answer::error_text(command_not_found_text(call.name)));
    return;
  }
  bool handled = builder_.invoke_handler && builder_.invoke_handler(*this, call);
  if (!handled) call.reply(Answer::error_text(command_not_found_text(call.name)));
}

Status AppBase::run_setup() {
  if (setup_done_) return {};
  // Set before the hook runs, so a hook that leads back here does not start itself again.
  setup_done_ = true;
  if (!builder_.setup) return {};
  return builder_.setup(*this);
}

void AppBase::deliver_run_event(const RunEvent& event) {
  if (builder_.on_run_event) builder_.on_run_event(*this, event);
}

}  // namespace kel::fw

namespace kel::fw {

namespace {
Status not_a_child() { return fail("the webview is not a child view"); }
}  // namespace

Status Webview::set_position(double, double) { return not_a_child(); }
Status Webview::set_size(double, double) { return not_a_child(); }
Status Webview::show() { return not_a_child(); }
Status Webview::hide() { return not_a_child(); }
Status Webview::reload() { return not_a_child(); }
Status Webview::close() { return not_a_child(); }
Status Webview::set_auto_resize(bool) { return {}; }
// The callbacks are taken by value for the overrides, which keep them until WebKit answers.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void Webview::clear_browsing_data(std::function<void(Status)> done) { done(not_a_child()); }
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void Webview::count_cookies(std::function<void(Result<std::size_t>)> done) { done(tl::unexpected(not_a_child().error())); }

}  // namespace kel::fw
