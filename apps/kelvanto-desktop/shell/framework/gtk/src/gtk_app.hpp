#pragma once
// The GTK backend's application: the main loop, the web context with the app scheme, windows
// with their webviews, trays and dialogs. Only the main thread touches GTK objects; every
// public method that may be called from elsewhere runs its GTK part through `on_main`.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <future>
#include <map>
#include <memory>
#include <thread>

#include "kelvanto/framework/app_base.hpp"
#include "page_call_socket.hpp"
#include "page_region.hpp"

namespace kel::fw::gtk {

class GtkApp;

// One window and the webview filling it. Kept for the whole run (a destroyed window keeps its
// record with null widgets), so signal handlers can hold a plain pointer to it.
struct Surface {
  GtkApp* app = nullptr;
  std::string label;
  std::string title;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // A window's page sits in an overlay, so child views can be laid over it.
  GtkWidget* overlay = nullptr;
  // Child views: the window's surface, and their own hooks.
  Surface* parent = nullptr;
  WebKitWebContext* context = nullptr;
  std::function<void(bool finished)> page_load;
  std::function<bool(DownloadEvent&)> child_download;
  WebKitUserContentManager* content = nullptr;
  // Sent by the bridge prelude, which runs only in the app origin's top frame; a message
  // without it comes from some other frame.
  std::string nonce;
  bool has_bridge = false;
  bool carrier_ready = false;  // the page carrier announced itself in this view's web process
  PageRegion region;           // the carrier's slice region, once it shared one with the key
  std::shared_ptr<PageCallSocket> calls;  // the carrier's call socket, shared with the region
  // While a call's bytes are copied out of the region off the main loop, the view's later calls
  // wait (script messages here, socket calls in the socket): they reach the commands in the
  // order the page sent them.
  bool copying = false;
  std::deque<std::function<void()>> held;
  bool closing_allowed = false;
  std::function<bool()> on_close;
  std::function<NavigationDecision(const std::string&)> decide;
  std::function<bool(const DownloadEvent&)> download;
  std::function<NewWindowDecision(const std::string&)> new_window;
  int sequence = 0;  // creation order
  // When the page was last loaded again after its web process ended (monotonic µs; 0: never),
  // and whether that load has yet to finish.
  gint64 revived_at = 0;
  bool reviving = false;
};

struct TrayRecord;

// Where the machine has no GPU, WebKit paints on the CPU without compositing; called before the
// first web context.
void paint_on_cpu_without_gpu();

class GtkApp : public AppBase {
 public:
  explicit GtkApp(Builder builder);
  ~GtkApp() override;

  // Runs the setup hook and the loop; answers the exit code.
  int run_loop();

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

  // Runs `f` on the main thread and answers its result; from another thread it waits.
  template <class F>
  auto on_main(F f) -> decltype(f()) {
    if (on_main_thread()) return f();
    auto task = std::make_shared<std::packaged_task<decltype(f())()>>(std::move(f));
    auto result = task->get_future();
    post_main([task] { (*task)(); });
    return result.get();
  }

  // Main thread only.
  Surface* surface(std::string_view label);
  Surface* first_surface();
  GtkWindow* dialog_parent();
  // The dialog's parent for an owner as DialogOptions gives it.
  GtkWindow* dialog_owner(const std::optional<std::string>& owner);
  void handle_download(WebKitDownload* download);
  void connect_downloads(WebKitWebContext* context);
  void handle_message(Surface* surface, JSCValue* message, WebKitScriptMessageReply* reply);
  // Routes a call whose byte member `key` is still in the view's slice region. A large one is
  // copied out and run on the blocking pool, and the view's later calls wait for it.
  void route_claimed(Surface* surface, InvokeCall call, std::string key, const RegionClaim& claim);
  // A call's reply whose answer is delivered on the main thread, from whichever thread answers.
  Reply reply_on_main(std::function<void(Answer)> deliver);
  void handle_close_request(Surface* surface);
  void serve_scheme(WebKitURISchemeRequest* request);
  // Raw answers waiting for the page's bridge to fetch them once from the app scheme.
  std::string hold_raw_answer(Bytes bytes);
  std::shared_ptr<Bytes> take_raw_answer(const std::string& id);
  // Lets bytes go on a task, a few MiB at a time: hundreds of MiB freed on the main loop hold it.
  void let_go(Bytes bytes);
  WebKitWebView* automation_view(WebKitAutomationSession* session);
  void probe_first_render(Surface* surface);

 protected:
  bool window_command(InvokeCall& call, const Json& args) override;

 private:
  Result<Surface*> build_surface(WindowSpec spec);
  Result<Surface*> build_child(std::string_view window_label, ChildWebviewSpec spec);
  WebKitWebContext* child_context(const std::filesystem::path& data_dir);
  WebKitWebContext* context_for(const WindowSpec& spec);
  WebKitWebContext* new_context(const std::string& data, const std::string& cache);
  // The user's languages, for the pages' navigator.language and Accept-Language.
  void use_preferred_languages(WebKitWebContext* context);
  // A large call's bytes were copied and its command ran: the view's held calls go on.
  void copied(Surface* surface);

  std::thread::id main_thread_;
  WebKitWebContext* context_ = nullptr;
  std::map<std::string, WebKitWebContext*> private_contexts_;
  std::vector<std::unique_ptr<Surface>> surfaces_;  // every surface ever made, in order
  std::map<std::string, std::shared_ptr<TrayRecord>, std::less<>> trays_;
  std::unique_ptr<Dialogs> dialogs_;
  std::unique_ptr<Autostart> autostart_;
  std::mutex raw_mutex_;
  std::map<std::string, std::pair<std::chrono::steady_clock::time_point, std::shared_ptr<Bytes>>> raw_answers_;
  bool automation_ = false;
  int automation_windows_ = 0;
  bool probe_ = false;
  bool in_loop_ = false;
  bool exiting_ = false;
  int exit_code_ = 0;
};

// Tray and dialogs (tray.cpp, dialogs.cpp).
Result<std::shared_ptr<TrayRecord>> make_tray(GtkApp& app, TraySpec spec);
std::shared_ptr<Tray> tray_handle(GtkApp& app, std::shared_ptr<TrayRecord> record);
std::unique_ptr<Dialogs> make_dialogs(GtkApp& app);

// A window's URL: absolute URLs as given, anything else a path on the app scheme.
std::string resolve_window_url(std::string_view url);
// One script message is refused at once beyond these, before it is parsed or decoded: a huge
// message held the main thread, and every call behind it, for seconds. The argument text holds
// no large bytes (a 2 MiB transcript, escaped, is the largest); byte members hold at most the
// base64 form of the largest byte argument, a 512 MiB media result. Sizes are UTF-8 bytes. The
// prelude refuses what can only exceed them before posting; the check here stays for the rest.
inline constexpr std::size_t kMaxArgumentText = std::size_t(16) << 20;
inline constexpr std::size_t kMaxByteText = (std::size_t(512) << 20) / 3 * 4 + 4;
inline constexpr const char* kTooLargeMessage = "\"bridge message too large\"";
// The one limit of a call's bytes, however they cross: what the slice region holds.
inline constexpr std::size_t kMaxByteArgument = kPageRegionSize - kPageRegionHeader;

// The bridge prelude: leaves window.__KELVANTO_IPC__ for the page bridge.
std::string bridge_prelude(const std::string& nonce);

}  // namespace kel::fw::gtk
