#pragma once
// The headless backend: no display. It keeps windows, trays, evaluated scripts and events as
// records, answers dialogs from a script of answers, and lets tests drive page calls through
// the real routing (`simulate_invoke`) and the app scheme (`serve`).
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "kelvanto/framework/app_base.hpp"
#include "kelvanto/framework/app_scheme.hpp"

namespace kel::fw::headless {

struct RecordedWebview {
  std::string label;
  std::string window_label;
  std::string url;
  std::vector<std::string> evaluated;
  // Child webviews only.
  std::shared_ptr<ChildWebviewSpec> child;
  bool visible = true;
  double x = 0, y = 0, width = 0, height = 0;
  bool auto_resize = false;
  int reloads = 0;
  int clears = 0;
  std::size_t cookies = 0;
  bool navigation_fails = false;
};

struct RecordedWindow {
  WindowSpec spec;
  bool visible = true;
  bool focused = false;
  bool destroyed = false;
  int unminimized = 0;
  std::function<bool()> on_close;
};

struct RecordedEvent {
  std::string webview;
  std::string event;
  Json payload;
};

class HeadlessApp : public AppBase {
 public:
  explicit HeadlessApp(Builder builder);
  ~HeadlessApp() override;

  // The ready event: runs the setup hook, then passes Ready to the program.
  Status start();
  // Runs what was posted to the main thread.
  void pump();
  // Pumps until `done` or the time runs out; answers whether `done` held.
  bool pump_until(const std::function<bool()>& done, int timeout_ms = 10000);

  // A page call from `label` (its window: the same label unless given), answered synchronously
  // for the test (asynchronous commands are waited for while the main queue is pumped).
  Answer simulate_invoke(const std::string& label, const std::string& origin, const std::string& name,
                         const std::string& args_json = "{}", bool top_frame = true,
                         const std::string& window_label = "");
  // The same with byte arguments beside the JSON object, as the page's typed arrays arrive.
  Answer simulate_invoke_with_bytes(const std::string& label, const std::string& origin, const std::string& name,
                                    const std::string& args_json,
                                    std::vector<std::pair<std::string, Bytes>> byte_args);
  // Answers an app-scheme request ("kelvanto://localhost/index.html") as the real window would.
  RangedResponse serve(std::string_view url, std::string_view range_header = {});

  // User actions.
  void simulate_close_requested(const std::string& window_label);
  void simulate_tray_menu(const std::string& tray_id, const std::string& item_id);
  void simulate_tray_double_click(const std::string& tray_id);
  // What a window's page asks of its hooks: a top-level navigation (answers whether it went
  // ahead; the view's URL follows it), a download's request, a new window.
  bool simulate_navigation(const std::string& label, const std::string& url);
  bool simulate_download(const std::string& label, const std::string& url);
  NewWindowDecision simulate_new_window(const std::string& label, const std::string& url);

  // Child webviews: what a script evaluates to (default: null for every script), a page load
  // started or finished, a download the page asks for, and the cookies its profile holds.
  void answer_scripts(std::function<Result<std::string>(const std::string& label, const std::string& script)> answer);
  void simulate_page_load(const std::string& label, bool finished);
  bool simulate_child_download(const std::string& label, DownloadEvent& event);
  void set_cookie_count(const std::string& label, std::size_t count);
  // Later clears of browsing data take effect but never answer, like a slow framework.
  void withhold_clear_answers();
  // Every later navigation of the view fails as if it were gone.
  void fail_navigations(const std::string& label);
  std::optional<RecordedWebview> recorded_webview(const std::string& label);

  // Dialog answers, taken in order; an empty queue answers "cancelled".
  void queue_dialog_answer(std::optional<std::vector<std::string>> paths);

  // Records.
  std::optional<RecordedWindow> recorded_window(const std::string& label);
  std::vector<std::string> evaluated(const std::string& webview_label);
  std::vector<RecordedEvent> events();
  std::vector<MenuItem> tray_menu(const std::string& tray_id);
  std::optional<std::string> tray_tooltip(const std::string& tray_id);
  std::optional<Icon> tray_icon(const std::string& tray_id);
  std::vector<std::string> dialog_requests();
  std::vector<DialogOptions> dialog_options();
  bool exit_requested() const { return exit_code_.has_value(); }
  // Whether `run` is serving the main queue.
  bool loop_running() const { return loop_running_; }
  int exit_code() const { return exit_code_.value_or(-1); }

  // App
  void post_main(std::function<void()> fn) override;
  bool on_main_thread() const override;
  void exit(int code) override;
  Result<std::shared_ptr<Window>> create_window(WindowSpec spec) override;
  std::shared_ptr<Window> window(std::string_view label) override;
  std::shared_ptr<Webview> webview(std::string_view label) override;
  Result<std::shared_ptr<Webview>> add_child_webview(std::string_view window_label, ChildWebviewSpec spec) override;
  Result<std::shared_ptr<Tray>> create_tray(TraySpec spec) override;
  std::shared_ptr<Tray> tray(std::string_view id) override;
  Dialogs& dialogs() override;
  Autostart& autostart() override;
  void emit(std::string_view webview_label, std::string_view event, const Json& payload) override;

  struct State;  // shared with the window, tray and dialog objects

 private:
  Answer simulate_call(const std::string& label, const std::string& origin, const std::string& name,
                       const std::string& args_json, bool top_frame, const std::string& window_label,
                       std::vector<std::pair<std::string, Bytes>> byte_args);
  std::shared_ptr<State> state_;
  std::unique_ptr<Dialogs> dialogs_;
  std::unique_ptr<Autostart> autostart_;
  std::optional<int> exit_code_;
  bool loop_running_ = false;
  friend int run(Builder builder);
};

// Runs a program on the headless backend until it exits: start, then the main queue until an
// exit is requested; answers the exit code (101 when the setup hook fails).
int run(Builder builder);

}  // namespace kel::fw::headless
