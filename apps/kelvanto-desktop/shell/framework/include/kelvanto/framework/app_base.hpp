#pragma once
// What both backends share: the managed-state registry, the routing of page calls (the
// framework's own commands under their permission check, every other call to the program's
// handler, not-found otherwise), the dialog and autostart commands, events as scripts, and the
// runtime.
#include <map>
#include <mutex>

#include "kelvanto/framework/framework.hpp"

namespace kel::fw {

class AppBase : public App {
 public:
  explicit AppBase(Builder builder);
  ~AppBase() override;

  const FrameworkConfig& config() const override { return builder_.config; }
  Runtime& runtime() override { return runtime_; }
  const Builder& builder() const { return builder_; }

  // Routes one call from a page. Runs on the main thread. What the handler did not take of the
  // call (a synchronous command's bytes) is left in it for the caller.
  void route_invoke(InvokeCall&& call);

  // The script that delivers an event to the page's listeners.
  static std::string event_script(std::string_view event, const Json& payload);

  // Runs the setup hook once; an error is the text the program stops with.
  Status run_setup();
  // Delivers a run event to the program's callback.
  void deliver_run_event(const RunEvent& event);

 protected:
  bool manage_erased(std::type_index type, std::shared_ptr<void> value) override;
  std::shared_ptr<void> state_erased(std::type_index type) const override;

  // The window commands ("plugin:window|show", ...), which only a backend with windows has.
  // Answers whether the name is one of them.
  virtual bool window_command(InvokeCall& call, const Json& args);

 private:
  // The framework's own commands: events, app facts, dialogs and autostart through the
  // abstract interfaces, then the backend's window commands. Admission was checked before;
  // answers whether the name is one of them.
  bool handle_framework_command(InvokeCall& call);
  bool dialog_command(InvokeCall& call, const Json& args);
  bool autostart_command(InvokeCall& call);

  Builder builder_;
  Runtime runtime_;
  mutable std::mutex states_mutex_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
  bool setup_done_ = false;
};

// "plugin:dialog|open", "plugin:window|show", ...: the framework's and plugins' commands.
bool is_framework_command(std::string_view name);

}  // namespace kel::fw
