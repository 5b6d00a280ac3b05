/*
 * Runs an app without a display: windows, webviews, trays and dialogs are records in memory that a
 * test can read and drive. The handle classes keep a label or id and a shared pointer to one
 * State, and look their record up under its mutex on each call. The simulate functions play the
 * user or the page: they copy the app's callback out under the lock, release it, then call it.
 * Work posted to the main queue runs only while pump or pump_until is called, which run does in a
 * loop until an exit is requested.
 */
#include "kelvanto/framework/headless.hpp"

#include "kelvanto/framework/single_instance.hpp"

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <thread>

namespace kel::fw::headless {

// Everything the app and its handles share. It is held by shared_ptr, so a window, a tray or a
// late reply that outlives the app still finds valid memory.
struct HeadlessApp::State {
  // Guards the fields below and is not recursive: code holding it must not call a handle method,
  // post_main or an app callback, or it would lock the mutex a second time.
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::function<void()>> main_queue;
  // The thread that constructs the app counts as the main thread, since State is created in the
  // app's constructor.
  std::thread::id main_thread = std::this_thread::get_id();
  std::map<std::string, RecordedWindow, std::less<>> windows;
  std::map<std::string, RecordedWebview, std::less<>> webviews;
  // The transparent comparison lets these maps be searched with a string_view without building a
  // string.
  std::map<std::string, TraySpec, std::less<>> trays;
  std::vector<RecordedEvent> events;
  std::deque<std::optional<std::vector<std::string>>> dialog_answers;
  std::vector<std::string> dialog_requests;
  std::vector<DialogOptions> dialog_options;
  bool autostart = false;
  std::function<Result<std::string>(const std::string&, const std::string&)> script_answer;
  // Once set, clear_browsing_data still clears the record but never calls its callback, like an
  // engine that does not answer.
  bool clear_answers_withheld = false;

  // Logs the request and takes the oldest queued answer. With nothing queued it returns nullopt,
  // which the dialogs treat as cancelled. It takes the mutex itself, so callers must not hold it,
  // and they run their callback after it returns.
  std::optional<std::vector<std::string>> next_answer(const std::string& request, const DialogOptions& options = {}) {
    std::lock_guard<std::mutex> l(mutex);
    dialog_requests.push_back(request);
    // Pushed for every request, with defaults for message and confirm, so that entry i here
    // belongs to entry i of dialog_requests.
    dialog_options.push_back(options);
    if (dialog_answers.empty()) return std::nullopt;
    auto a = std::move(dialog_answers.front());
    dialog_answers.pop_front();
    return a;
  }
};

namespace {

// A light handle on the webview record with this label. Handles for the same label see the same
// record, which may vanish while they are held, so lookups have to allow for a missing one.
class HWebview : public Webview {
 public:
  HWebview(std::shared_ptr<HeadlessApp::State> s, std::string label) : s_(std::move(s)), label_(std::move(label)) {}
  std::string label() const override { return label_; }
  std::string window_label() const override {
    std::lock_guard<std::mutex> l(s_->mutex);
    auto it = s_->webviews.find(label_);
    return it == s_->webviews.end() ? label_ : it->second.window_label;
  }
  std::string url() const override {
    std::lock_guard<std::mutex> l(s_->mutex);
    auto it = s_->webviews.find(label_);
    return it == s_->webviews.end() ? "" : it->second.url;
  }
  // Checks that the record can navigate, asks the hook, then stores the address. The lock is
  // dropped between these steps so that the hook may call back into the app. A denied address is
  // not an error: the call succeeds and the url stays as it was.
  Status navigate(const std::string& url) override {
    {
      std::lock_guard<std::mutex> l(s_->mutex);
      auto it = s_->webviews.find(label_);
      if (it == s_->webviews.end() || it->second.navigation_fails) return fail("the webview " + label_ + " is gone");
    }
    if (decide_ && decide_(url) == NavigationDecision::Deny) return {};
    std::lock_guard<std::mutex> l(s_->mutex);
    s_->webviews[label_].url = url;
    return {};
  }
  void eval(const std::string& script) override {
    std::lock_guard<std::mutex> l(s_->mutex);
    s_->webviews[label_].evaluated.push_back(script);
  }
  // Records the script as eval does, then answers before returning. Without a function from
  // answer_scripts the result is the text null, so a caller that parses JSON still gets a valid
  // value.
  void eval_with_result(const std::string& script, std::function<void(Result<std::string>)> done) override {
    eval(script);
    std::function<Result<std::string>(const std::string&, const std::string&)> answer;
    {
      std::lock_guard<std::mutex> l(s_->mutex);
      // Copied out so that it runs unlocked and may use the app itself.
      answer = s_->script_answer;
    }
    done(answer ? answer(label_, script) : Result<std::string>(std::string("null")));
  }
  Status set_position(double x, double y) override {
    return child([&](RecordedWebview& w) {
      w.x = x;
      w.y = y;
    });
  }
  Status set_size(double width, double height) override {
    return child([&](RecordedWebview& w) {
      w.width = width;
      w.height = height;
    });
  }
  Status show() override { return child([](RecordedWebview& w) { w.visible = true; }); }
  Status hide() override { return child([](RecordedWebview& w) { w.visible = false; }); }
  Status reload() override { return child([](RecordedWebview& w) { w.reloads++; }); }
  // Only child webviews can be closed this way; a window's own webview goes with HWindow::destroy.
  Status close() override {
    std::lock_guard<std::mutex> l(s_->mutex);
    auto it = s_->webviews.find(label_);
    if (it == s_->webviews.end() || !it->second.child) return fail("the webview " + label_ + " is gone");
    s_->webviews.erase(it);
    return {};
  }
  // Does not go through the child helper, so it also works on a window's own webview.
  Status set_auto_resize(bool on) override {
    std::lock_guard<std::mutex> l(s_->mutex);
    auto it = s_->webviews.find(label_);
    if (it == s_->webviews.end()) return fail("the webview " + label_ + " is gone");
    it->second.auto_resize = on;
    return {};
  }
  void clear_browsing_data(std::function<void(Status)> done) override {
    // The clearing happens, and is counted, before the check for withheld answers, so a test can
    // see that it was asked for even when no answer comes.
    auto cleared = child([](RecordedWebview& w) {
      w.clears++;
      w.cookies = 0;
    });
    {
      std::lock_guard<std::mutex> l(s_->mutex);
      if (s_->clear_answers_withheld) return;
    }
    done(std::move(cleared));
  }
  // A missing or non-child webview gives the callback an error rather than a count of zero.
  void count_cookies(std::function<void(Result<std::size_t>)> done) override {
    std::size_t count = 0;
    auto read = child([&](RecordedWebview& w) { count = w.cookies; });
    done(read ? Result<std::size_t>(count) : tl::unexpected(read.error()));
  }
  void on_navigation(std::function<NavigationDecision(const std::string&)> decide) override {
    // Kept in this handle and not in the shared record: it decides for navigate calls made through
    // this object, while simulate_navigation asks the hook in the window or child spec.
    decide_ = std::move(decide);
  }

 private:
  // Runs f on the record of a child webview and fails if the record is gone or belongs to a window
  // itself. f runs with the mutex held, so it may only touch the record and its own captures.
  template <class F>
  Status child(F f) {
    std::lock_guard<std::mutex> l(s_->mutex);
    auto it = s_->webviews.find(label_);
    if (it == s_->webviews.end() || !it->second.child) return fail("the webview " + label_ + " is gone");
    f(it->second);
    return {};
  }
  std::shared_ptr<HeadlessApp::State> s_;
  std::string label_;
  std::function<NavigationDecision(const std::string&)> decide_;
};

// A handle on a window record, paired with a handle on the window's own webview, which carries the
// same label.
class HWindow : public Window {
 public:
  HWindow(std::shared_ptr<HeadlessApp::State> s, std::string label, std::shared_ptr<Webview> view)
      : s_(std::move(s)), label_(std::move(label)), view_(std::move(view)) {}
  std::string label() const override { return label_; }
  Status show() override { return with([](RecordedWindow& w) { w.visible = true; }); }
  Status hide() override { return with([](RecordedWindow& w) { w.visible = false; }); }
  Status unminimize() override { return with([](RecordedWindow& w) { w.unminimized++; }); }
  Status set_focus() override { return with([](RecordedWindow& w) { w.focused = true; }); }
  // Erases the window and its own webview together. A second call finds no window and reports it
  // as gone.
  Status destroy() override {
    std::lock_guard<std::mutex> l(s_->mutex);
    if (!s_->windows.erase(label_)) return fail("the window " + label_ + " is gone");
    s_->webviews.erase(label_);
    return {};
  }
  bool is_visible() const override {
    std::lock_guard<std::mutex> l(s_->mutex);
    auto it = s_->windows.find(label_);
    return it != s_->windows.end() && it->second.visible;
  }
  Status set_title(const std::string& title) override {
    return with([&](RecordedWindow& w) { w.spec.title = title; });
  }
  Status set_icon(const Icon& icon) override {
    return with([&](RecordedWindow& w) { w.spec.icon = icon; });
  }
  // Stored in the record, so it holds whichever handle set it. simulate_close_requested calls it,
  // and a true result keeps the window open.
  void on_close_requested(std::function<bool()> prevent) override {
    (void)with([&](RecordedWindow& w) { w.on_close = std::move(prevent); });
  }
  Status start_drag() override { return {}; }
  std::shared_ptr<Webview> webview() override { return view_; }
  // There is no real layout, so the size is the one asked for in the spec, converted to whole
  // numbers.
  Result<std::pair<std::uint32_t, std::uint32_t>> inner_size() const override {
    std::lock_guard<std::mutex> l(s_->mutex);
    auto it = s_->windows.find(label_);
    if (it == s_->windows.end()) return fail("the window " + label_ + " is gone");
    return std::pair<std::uint32_t, std::uint32_t>(std::uint32_t(it->second.spec.width),
                                                   std::uint32_t(it->second.spec.height));
  }
  Result<double> scale_factor() const override { return 1.0; }

 private:
  // Window counterpart of the webview's child helper: f runs under the mutex, and a missing record
  // becomes an error instead of a new entry.
  template <class F>
  Status with(F f) {
    std::lock_guard<std::mutex> l(s_->mutex);
    auto it = s_->windows.find(label_);
    if (it == s_->windows.end()) return fail("the window " + label_ + " is gone");
    f(it->second);
    return {};
  }
  std::shared_ptr<HeadlessApp::State> s_;
  std::string label_;
  std::shared_ptr<Webview> view_;
};

class HTray : public Tray {
 public:
  HTray(std::shared_ptr<HeadlessApp::State> s, std::string id) : s_(std::move(s)), id_(std::move(id)) {}
  std::string id() const override { return id_; }
  Status set_icon(const Icon& icon, bool as_template) override {
    std::lock_guard<std::mutex> l(s_->mutex);
    s_->trays[id_].icon = icon;
    s_->trays[id_].icon_as_template = as_template;
    return {};
  }
  Status set_tooltip(const std::string& tooltip) override {
    std::lock_guard<std::mutex> l(s_->mutex);
    s_->trays[id_].tooltip = tooltip;
    return {};
  }
  Status set_menu(std::vector<MenuItem> menu) override {
    std::lock_guard<std::mutex> l(s_->mutex);
    s_->trays[id_].menu = std::move(menu);
    return {};
  }

 private:
  std::shared_ptr<HeadlessApp::State> s_;
  std::string id_;
};

// Dialogs that answer from the queue filled by queue_dialog_answer, calling the callback before
// they return. The request text is a kind and a title, such as "folder:Choose", except that save
// uses the default file name.
class HDialogs : public Dialogs {
 public:
  explicit HDialogs(std::shared_ptr<HeadlessApp::State> s) : s_(std::move(s)) {}
  void pick_folder(DialogOptions o, std::function<void(std::optional<std::filesystem::path>)> done) override {
    auto a = s_->next_answer("folder:" + o.title, o);
    // A queued empty list counts as cancelled here, as one path is needed. pick_files instead
    // passes an empty list on as an empty selection.
    if (!a || a->empty()) return done(std::nullopt);
    done(std::filesystem::path(a->front()));
  }
  void pick_files(DialogOptions o, std::function<void(std::optional<std::vector<std::filesystem::path>>)> done) override {
    auto a = s_->next_answer("files:" + o.title, o);
    if (!a) return done(std::nullopt);
    std::vector<std::filesystem::path> paths(a->begin(), a->end());
    done(paths);
  }
  void save_file(DialogOptions o, std::function<void(std::optional<std::filesystem::path>)> done) override {
    auto a = s_->next_answer("save:" + o.default_name, o);
    if (!a || a->empty()) return done(std::nullopt);
    done(std::filesystem::path(a->front()));
  }
  void message(std::string title, std::string, std::function<void()> done) override {
    // The answer is ignored but still taken from the queue, so a test that queues answers for
    // later dialogs must queue one for this message too.
    s_->next_answer("message:" + title);
    done();
  }
  void confirm(std::string title, std::string, std::function<void(bool)> done) override {
    auto a = s_->next_answer("confirm:" + title);
    // Only a first entry of exactly "yes" confirms; an empty queue, an empty list or other text
    // means no.
    done(a && !a->empty() && a->front() == "yes");
  }

 private:
  std::shared_ptr<HeadlessApp::State> s_;
};

class HAutostart : public Autostart {
 public:
  explicit HAutostart(std::shared_ptr<HeadlessApp::State> s) : s_(std::move(s)) {}
  Status enable() override { return set(true); }
  Status disable() override { return set(false); }
  Result<bool> is_enabled() override {
    std::lock_guard<std::mutex> l(s_->mutex);
    return s_->autostart;
  }

 private:
  Status set(bool on) {
    std::lock_guard<std::mutex> l(s_->mutex);
    s_->autostart = on;
    return {};
  }
  std::shared_ptr<HeadlessApp::State> s_;
};

}  // namespace

// Members are initialised in the order the class declares them, so state_ must be declared before
// dialogs_ and autostart_, which take their copy of the pointer here.
HeadlessApp::HeadlessApp(Builder builder)
    : AppBase(std::move(builder)), state_(std::make_shared<State>()),
      dialogs_(std::make_unique<HDialogs>(state_)), autostart_(std::make_unique<HAutostart>(state_)) {}

// The shutdown runs in the destructor's body, while the state and the other members still exist;
// they are destroyed only after it.
HeadlessApp::~HeadlessApp() { runtime().shutdown(); }

Dialogs& HeadlessApp::dialogs() { return *dialogs_; }

Autostart& HeadlessApp::autostart() { return *autostart_; }

// Ready is delivered only after setup succeeded. On failure the error goes to the caller and no
// event is sent.
Status HeadlessApp::start() {
  auto status = run_setup();
  if (!status) return status;
  deliver_run_event({RunEvent::Kind::Ready, 0});
  return {};
}

// Runs queued work on the calling thread until the queue is empty, including work that the
// functions add meanwhile. A function that keeps posting another one therefore keeps this loop
// going.
void HeadlessApp::pump() {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard<std::mutex> l(state_->mutex);
      if (state_->main_queue.empty()) return;
      // Taken off the queue before it runs, and run unlocked, so the function can post more work
      // or pump again without running twice.
      fn = std::move(state_->main_queue.front());
      state_->main_queue.pop_front();
    }
    fn();
  }
}

// Alternates between running the queue and testing the condition, which is called without the
// state mutex. The deadline is checked last, so even a timeout of 0 pumps once and tests once. A
// long-running queued function can overrun the timeout, as nothing interrupts it.
bool HeadlessApp::pump_until(const std::function<bool()>& done, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    pump();
    if (done()) return true;
    std::unique_lock<std::mutex> l(state_->mutex);
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // The predicate watches only the queue. A condition that turns true on another thread without
    // posting work is noticed at the end of this wait, so the wait is kept to about 5 ms.
    state_->cv.wait_for(l, std::chrono::milliseconds(5), [&] { return !state_->main_queue.empty(); });
  }
}

// Calls as the top frame, with the webview label doubling as the window label.
Answer HeadlessApp::simulate_invoke_with_bytes(const std::string& label, const std::string& origin,
                                               const std::string& name, const std::string& args_json,
                                               std::vector<std::pair<std::string, Bytes>> byte_args) {
  return simulate_call(label, origin, name, args_json, true, "", std::move(byte_args));
}

Answer HeadlessApp::simulate_invoke(const std::string& label, const std::string& origin, const std::string& name,
                                    const std::string& args_json, bool top_frame, const std::string& window_label) {
  return simulate_call(label, origin, name, args_json, top_frame, window_label, {});
}

// Sends a call through the app's normal routing and pumps until the reply arrives, so handlers
// that post to the main queue can finish. After 60 seconds it gives up with an error answer.
Answer HeadlessApp::simulate_call(const std::string& label, const std::string& origin, const std::string& name,
                                  const std::string& args_json, bool top_frame, const std::string& window_label,
                                  std::vector<std::pair<std::string, Bytes>> byte_args) {
  // The answer and its mutex are shared with the reply callback, which may still run after the
  // wait has timed out and this function has returned.
  auto answer = std::make_shared<std::optional<Answer>>();
  auto m = std::make_shared<std::mutex>();
  InvokeCall call;
  call.name = name;
  call.body = args_json;
  call.byte_args = std::move(byte_args);
  // An empty window label means the webview is its window's own, where both labels are equal:
  // "main" gives the caller "main" and "main".
  call.caller = Caller{label, window_label.empty() ? label : window_label, origin, top_frame};
  call.reply = Reply([answer, m, s = state_](Answer a) {
    {
      std::lock_guard<std::mutex> l(*m);
      *answer = std::move(a);
    }
    // Notified after the answer's mutex is released, so the two mutexes are never held together
    // here.
    s->cv.notify_all();
  });
  route_invoke(std::move(call));
  bool got = pump_until([&] {
    std::lock_guard<std::mutex> l(*m);
    return answer->has_value();
  }, 60000);
  if (!got) return Answer::error_text("headless: no answer");
  std::lock_guard<std::mutex> l(*m);
  return **answer;
}

RangedResponse HeadlessApp::serve(std::string_view url, std::string_view range_header) {
  return answer_app_scheme(config(), url, range_header);
}

// Plays the user closing the window: the handler is asked first, and without one, or when it
// returns false, the window is destroyed. An unknown label does nothing.
void HeadlessApp::simulate_close_requested(const std::string& window_label) {
  std::function<bool()> handler;
  {
    std::lock_guard<std::mutex> l(state_->mutex);
    auto it = state_->windows.find(window_label);
    if (it == state_->windows.end()) return;
    handler = it->second.on_close;
  }
  bool prevent = handler && handler();
  if (!prevent) (void)window(window_label)->destroy();
}

// Delivers a menu choice to the tray's handler. The item id is passed on without checking that the
// current menu contains it.
void HeadlessApp::simulate_tray_menu(const std::string& tray_id, const std::string& item_id) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard<std::mutex> l(state_->mutex);
    auto it = state_->trays.find(tray_id);
    if (it == state_->trays.end()) return;
    handler = it->second.on_menu;
  }
  if (handler) handler(item_id);
}

void HeadlessApp::simulate_tray_double_click(const std::string& tray_id) {
  std::function<void()> handler;
  {
    std::lock_guard<std::mutex> l(state_->mutex);
    auto it = state_->trays.find(tray_id);
    if (it == state_->trays.end()) return;
    handler = it->second.on_double_click;
  }
  if (handler) handler();
}

// Plays a navigation begun by the page. A window label is tried first, then a child webview, each
// with the hook from its own spec. Returns false for an unknown label or a denied address, and
// without a hook the navigation goes ahead.
bool HeadlessApp::simulate_navigation(const std::string& label, const std::string& url) {
  std::function<NavigationDecision(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> l(state_->mutex);
    auto it = state_->windows.find(label);
    auto child = state_->webviews.find(label);
    if (it != state_->windows.end()) hook = it->second.spec.on_navigation;
    else if (child != state_->webviews.end() && child->second.child) hook = child->second.child->on_navigation;
    else return false;
  }
  if (hook && hook(url) == NavigationDecision::Deny) return false;
  std::lock_guard<std::mutex> l(state_->mutex);
  state_->webviews[label].url = url;
  return true;
}

// Asks the window's hook about the request and, if it agrees, reports the finish at once; no file
// is written. Without a hook the download counts as allowed.
bool HeadlessApp::simulate_download(const std::string& label, const std::string& url) {
  std::function<bool(const DownloadEvent&)> hook;
  {
    std::lock_guard<std::mutex> l(state_->mutex);
    auto it = state_->windows.find(label);
    if (it == state_->windows.end()) return false;
    hook = it->second.spec.on_download;
  }
  if (hook && !hook(DownloadEvent{DownloadEvent::Kind::Requested, url, std::nullopt, false})) return false;
  if (hook) (void)hook(DownloadEvent{DownloadEvent::Kind::Finished, url, std::nullopt, true});
  return true;
}

// Opening a new window needs consent: with no hook, or an unknown label, the answer is Deny,
// unlike navigation, which a missing hook allows.
NewWindowDecision HeadlessApp::simulate_new_window(const std::string& label, const std::string& url) {
  std::function<NewWindowDecision(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> l(state_->mutex);
    auto it = state_->windows.find(label);
    auto child = state_->webviews.find(label);
    if (it != state_->windows.end()) hook = it->second.spec.on_new_window;
    else if (child != state_->webviews.end() && child->second.child) hook = child->second.child->on_new_window;
    else return NewWindowDecision::Deny;
  }
  return hook ? hook(url) : NewWindowDecision::Deny;
}

std::vector<DialogOptions> HeadlessApp::dialog_options() {
  std::lock_guard<std::mutex> l(state_->mutex);
  return state_->dialog_options;
}

// Answers are used first in, first out, by whichever dialog opens next. A nullopt stands for a
// cancelled dialog and lets a later answer stay in its place.
void HeadlessApp::queue_dialog_answer(std::optional<std::vector<std::string>> paths) {
  std::lock_guard<std::mutex> l(state_->mutex);
  state_->dialog_answers.push_back(std::move(paths));
}

// Returns a copy, so it is a snapshot that later calls on the window do not change.
std::optional<RecordedWindow> HeadlessApp::recorded_window(const std::string& label) {
  std::lock_guard<std::mutex> l(state_->mutex);
  auto it = state_->windows.find(label);
  if (it == state_->windows.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> HeadlessApp::evaluated(const std::string& webview_label) {
  std::lock_guard<std::mutex> l(state_->mutex);
  auto it = state_->webviews.find(webview_label);
  return it == state_->webviews.end() ? std::vector<std::string>{} : it->second.evaluated;
}

std::vector<RecordedEvent> HeadlessApp::events() {
  std::lock_guard<std::mutex> l(state_->mutex);
  return state_->events;
}

std::vector<MenuItem> HeadlessApp::tray_menu(const std::string& tray_id) {
  std::lock_guard<std::mutex> l(state_->mutex);
  auto it = state_->trays.find(tray_id);
  return it == state_->trays.end() ? std::vector<MenuItem>{} : it->second.menu;
}

std::optional<std::string> HeadlessApp::tray_tooltip(const std::string& tray_id) {
  std::lock_guard<std::mutex> l(state_->mutex);
  auto it = state_->trays.find(tray_id);
  if (it == state_->trays.end()) return std::nullopt;
  return it->second.tooltip;
}

std::optional<Icon> HeadlessApp::tray_icon(const std::string& tray_id) {
  std::lock_guard<std::mutex> l(state_->mutex);
  auto it = state_->trays.find(tray_id);
  if (it == state_->trays.end()) return std::nullopt;
  return it->second.icon;
}

std::vector<std::string> HeadlessApp::dialog_requests() {
  std::lock_guard<std::mutex> l(state_->mutex);
  return state_->dialog_requests;
}

// May be called from any thread. The function waits in the queue until someone pumps, and the
// notify wakes a pump_until that is sleeping.
void HeadlessApp::post_main(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> l(state_->mutex);
    state_->main_queue.push_back(std::move(fn));
  }
  state_->cv.notify_all();
}

bool HeadlessApp::on_main_thread() const { return std::this_thread::get_id() == state_->main_thread; }

void HeadlessApp::exit(int code) {
  if (exit_code_) return;
  // Stored before the event is delivered, so a handler that calls exit again returns above. With
  // exit(3) and then exit(0), the code stays 3.
  exit_code_ = code;
  deliver_run_event({RunEvent::Kind::ExitRequested, code});
  // The exit event follows once the loop has stopped: at the end of `run`, or at once for an
  // app that a test drives without one.
  if (!loop_running_) deliver_run_event({RunEvent::Kind::Exit, code});
}

// Adds a window record and a webview record under the same label, and returns a handle on both. A
// label already used by a window is refused.
Result<std::shared_ptr<Window>> HeadlessApp::create_window(WindowSpec spec) {
  std::lock_guard<std::mutex> l(state_->mutex);
  if (state_->windows.count(spec.label)) return fail("a window labelled " + spec.label + " already exists");
  RecordedWebview view;
  view.label = spec.label;
  view.window_label = spec.label;
  view.url = spec.url;
  // Init scripts run at document start: recorded as the first scripts the page saw.
  if (!spec.remote) view.evaluated = spec.init_scripts;
  state_->webviews[spec.label] = view;
  RecordedWindow w;
  w.spec = spec;
  w.visible = spec.visible;
  state_->windows[spec.label] = std::move(w);
  auto webview = std::make_shared<HWebview>(state_, spec.label);
  return std::shared_ptr<Window>(std::make_shared<HWindow>(state_, spec.label, webview));
}

// Builds a new handle on each call, so compare windows by label and not by pointer. Returns null
// if there is no such window.
std::shared_ptr<Window> HeadlessApp::window(std::string_view label) {
  {
    std::lock_guard<std::mutex> l(state_->mutex);
    if (!state_->windows.count(label)) return nullptr;
  }
  return std::make_shared<HWindow>(state_, std::string(label), std::make_shared<HWebview>(state_, std::string(label)));
}

std::shared_ptr<Webview> HeadlessApp::webview(std::string_view label) {
  std::lock_guard<std::mutex> l(state_->mutex);
  if (!state_->webviews.count(label)) return nullptr;
  return std::make_shared<HWebview>(state_, std::string(label));
}

Result<std::shared_ptr<Webview>> HeadlessApp::add_child_webview(std::string_view window_label, ChildWebviewSpec spec) {
  std::lock_guard<std::mutex> l(state_->mutex);
  if (!state_->windows.count(window_label)) return fail("no window " + std::string(window_label));
  // Windows' own webviews are in the same map, so a child cannot take a window's label either.
  if (state_->webviews.count(spec.label)) return fail("a webview labelled " + spec.label + " already exists");
  RecordedWebview view;
  view.label = spec.label;
  view.window_label = std::string(window_label);
  view.url = spec.url;
  view.x = spec.x;
  view.y = spec.y;
  view.width = spec.width;
  view.height = spec.height;
  // Copied first, because the spec is moved into the record on the next line and its label is
  // needed after that.
  std::string label = spec.label;
  // A non-null child is what marks a record as a child webview. The shared spec also keeps its
  // callbacks alive for the simulate functions.
  view.child = std::make_shared<ChildWebviewSpec>(std::move(spec));
  state_->webviews[label] = std::move(view);
  return std::shared_ptr<Webview>(std::make_shared<HWebview>(state_, label));
}

namespace {
// Hands out a shared pointer, so the spec's callbacks can run unlocked and stay valid even if one
// of them closes the webview. Null for an unknown label and for a window's own webview.
std::shared_ptr<ChildWebviewSpec> child_spec(HeadlessApp::State& s, const std::string& label) {
  std::lock_guard<std::mutex> l(s.mutex);
  auto it = s.webviews.find(label);
  return it == s.webviews.end() ? nullptr : it->second.child;
}
}  // namespace

void HeadlessApp::answer_scripts(
    std::function<Result<std::string>(const std::string& label, const std::string& script)> answer) {
  std::lock_guard<std::mutex> l(state_->mutex);
  state_->script_answer = std::move(answer);
}

void HeadlessApp::simulate_page_load(const std::string& label, bool finished) {
  auto spec = child_spec(*state_, label);
  if (spec && spec->on_page_load) spec->on_page_load(finished);
}

bool HeadlessApp::simulate_child_download(const std::string& label, DownloadEvent& event) {
  auto spec = child_spec(*state_, label);
  // With no child of that label, or no hook, the download is allowed.
  if (!spec || !spec->on_download) return true;
  return spec->on_download(event);
}

void HeadlessApp::set_cookie_count(const std::string& label, std::size_t count) {
  std::lock_guard<std::mutex> l(state_->mutex);
  auto it = state_->webviews.find(label);
  if (it != state_->webviews.end()) it->second.cookies = count;
}

void HeadlessApp::withhold_clear_answers() {
  std::lock_guard<std::mutex> l(state_->mutex);
  state_->clear_answers_withheld = true;
}

// Makes HWebview::navigate fail from now on. The record stays, and simulate_navigation does not
// look at this flag.
void HeadlessApp::fail_navigations(const std::string& label) {
  std::lock_guard<std::mutex> l(state_->mutex);
  auto it = state_->webviews.find(label);
  if (it != state_->webviews.end()) it->second.navigation_fails = true;
}

std::optional<RecordedWebview> HeadlessApp::recorded_webview(const std::string& label) {
  std::lock_guard<std::mutex> l(state_->mutex);
  auto it = state_->webviews.find(label);
  if (it == state_->webviews.end()) return std::nullopt;
  return it->second;
}

Result<std::shared_ptr<Tray>> HeadlessApp::create_tray(TraySpec spec) {
  std::lock_guard<std::mutex> l(state_->mutex);
  // The id is copied before the spec is moved. An existing tray with the same id is replaced, and
  // older handles then act on the new record.
  std::string id = spec.id;
  state_->trays[id] = std::move(spec);
  return std::shared_ptr<Tray>(std::make_shared<HTray>(state_, id));
}

std::shared_ptr<Tray> HeadlessApp::tray(std::string_view id) {
  std::lock_guard<std::mutex> l(state_->mutex);
  if (!state_->trays.count(id)) return nullptr;
  return std::make_shared<HTray>(state_, std::string(id));
}

// Nothing is run: the event's script joins the webview's evaluated scripts, and the event is
// logged with its payload. An event for an unknown webview leaves no trace in either list.
void HeadlessApp::emit(std::string_view webview_label, std::string_view event, const Json& payload) {
  std::lock_guard<std::mutex> l(state_->mutex);
  auto it = state_->webviews.find(webview_label);
  if (it == state_->webviews.end()) return;
  it->second.evaluated.push_back(event_script(event, payload));
  state_->events.push_back({std::string(webview_label), std::string(event), payload});
}

int run(Builder builder) {
  HeadlessApp app(std::move(builder));
  // Declared after app, so it is destroyed before it; the callback given to it refers to app.
  std::unique_ptr<SingleInstance> instance;
  auto on_second = [&app](std::vector<std::string> args, std::string cwd) {
    // Posted rather than called directly, so the plugins hear of the second start on the thread
    // that runs the loop, whichever thread reports it.
    app.post_main([&app, args = std::move(args), cwd = std::move(cwd)] {
      app.builder().plugins.on_second_instance(app, args, cwd);
    });
  };
  // A code here means this process is not to run the app, so it returns before setup and delivers
  // no events.
  if (auto code = acquire_or_hand_over(app.builder(), on_second, instance)) return *code;
  if (auto status = app.start(); !status) {
    std::cerr << status.error() << std::endl;
    return 101;
  }
  // While this is set, exit leaves the Exit event to the end of this function, after the last
  // queued work has run.
  app.loop_running_ = true;
  while (!app.exit_requested()) app.pump_until([&] { return app.exit_requested(); }, 1000);
  app.loop_running_ = false;
  app.deliver_run_event({RunEvent::Kind::Exit, app.exit_code()});
  return app.exit_code();
}

}  // namespace kel::fw::headless
