#pragma once
// The desktop framework layer: applications, windows and webviews by label, the page bridge,
// events to pages, managed state, tray, dialogs, single instance and autostart. One interface;
// a GTK 3 + WebKitGTK backend for the real program and a headless backend for tests. Nothing
// here names a GTK type.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <variant>
#include <vector>

#include "kelvanto/core/json.hpp"
#include "kelvanto/core/result.hpp"
#include "kelvanto/core/runtime.hpp"

namespace kel::fw {

using Json = kel::json::Json;
using Bytes = std::vector<std::uint8_t>;

// Lets go of bytes a few MiB at a time. Unmapping hundreds of MiB at once holds the process's
// memory map for tens of milliseconds, and the window's main loop with it.
void release_bytes(Bytes& bytes);

// The origin of the packaged page, served by the app scheme.
inline constexpr std::string_view kAppScheme = "kelvanto";
inline constexpr std::string_view kAppOrigin = "kelvanto://localhost";

struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4, rows from the top
};

// ---- The page bridge -------------------------------------------------------------------

// Who made a call. The backend fills this from the webview's own content manager and the
// frame that sent the message; the page cannot choose it.
struct Caller {
  std::string label;         // the webview's label
  std::string window_label;  // the label of the window holding it
  std::string origin;        // origin of the calling page, e.g. "kelvanto://localhost"
  bool top_frame = true;
  bool is_app_origin() const { return origin == kAppOrigin; }
};

// One answer to one call: JSON text resolving the promise, raw bytes resolving it with an
// ArrayBuffer, or JSON text rejecting it. Streamed: the bytes went through the call's RawSink,
// and the page takes them from there.
struct Answer {
  enum class Kind { Json, Bytes, Reject, Streamed };
  Kind kind = Kind::Json;
  std::string json;  // Json and Reject
  Bytes bytes;       // Bytes

  static Answer value(std::string json_text) { return {Kind::Json, std::move(json_text), {}}; }
  static Answer raw(Bytes b) { return {Kind::Bytes, {}, std::move(b)}; }
  static Answer streamed() { return {Kind::Streamed, {}, {}}; }
  static Answer error(std::string json_text) { return {Kind::Reject, std::move(json_text), {}}; }
  static Answer error_text(std::string_view text) { return error(kel::json::quote(text)); }
};

// Delivers the answer of a call exactly once; later answers are dropped. Safe from any thread.
class Reply {
 public:
  Reply() = default;
  explicit Reply(std::function<void(Answer)> deliver);
  void operator()(Answer answer) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Takes a raw answer's bytes to the calling page while they arrive, so a large answer is never
// held whole in the program. The backend offers one only where its page can take it; it is
// used from the thread that produces the answer.
class RawSink {
 public:
  virtual ~RawSink() = default;
  // Before the first byte, with the exact length to come. False: no carrier now; answer the
  // bytes the usual way.
  virtual bool open(std::uint64_t length) = 0;
  // False: the page went away or the bytes exceed the length given to open().
  virtual bool write(const std::uint8_t* data, std::size_t size) = 0;
};

struct InvokeCall {
  std::string name;
  // The argument body: JSON text (normally an object) or raw bytes.
  std::variant<std::string, Bytes> body = std::string("{}");
  // Byte arguments the page passed as typed arrays beside the JSON object, by key: large
  // slices cross without being written out as JSON numbers.
  std::vector<std::pair<std::string, Bytes>> byte_args;
  std::shared_ptr<RawSink> raw_sink;  // none: raw answers are held whole
  Caller caller;
  Reply reply;
};

// ---- Run events --------------------------------------------------------------------------

struct RunEvent {
  enum class Kind { Ready, ExitRequested, Exit };
  Kind kind = Kind::Ready;
  int exit_code = 0;  // ExitRequested
};

// ---- Windows and webviews ---------------------------------------------------------------

enum class NavigationDecision { Allow, Deny };
enum class NewWindowDecision { Allow, Deny };

// A download of a page: first its request (answer false to cancel it), then its end.
struct DownloadEvent {
  enum class Kind { Requested, Finished };
  Kind kind = Kind::Requested;
  std::string url;
  std::optional<std::filesystem::path> path;  // where it is (or would be) saved, when known
  bool success = false;                       // Finished
};

struct WindowSpec {
  std::string label;
  std::string url;  // a path on the app scheme ("index.html") or an absolute URL
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  std::optional<Icon> icon;
  std::vector<std::string> init_scripts;  // run at document start, app origin top frame only
  bool file_drop = false;
  bool visible = true;
  std::optional<std::filesystem::path> data_dir;  // a private profile for remote pages
  // A remote page in a window of its own: no bridge, no init scripts, no app scheme; its web
  // data apart from the app's (in data_dir when given).
  bool remote = false;
  // Hooks fixed when the view is built; each may be called on the main thread while it lives.
  // Top-level navigations (default: allow).
  std::function<NavigationDecision(const std::string& url)> on_navigation;
  // Downloads (default: allow); the answer to a Finished event is ignored.
  std::function<bool(const DownloadEvent&)> on_download;
  // A page's request for a new window (default: deny, the framework makes no window for it).
  std::function<NewWindowDecision(const std::string& url)> on_new_window;
};

class Webview {
 public:
  virtual ~Webview() = default;
  virtual std::string label() const = 0;
  virtual std::string window_label() const = 0;
  virtual std::string url() const = 0;
  // Fails when the view is gone.
  virtual Status navigate(const std::string& url) = 0;
  virtual void eval(const std::string& script) = 0;
  // Evaluates and answers the script's result as JSON text, or an error text.
  virtual void eval_with_result(const std::string& script,
                                std::function<void(Result<std::string>)> done) = 0;
  // Decides every top-level navigation of this view (default: allow).
  virtual void on_navigation(std::function<NavigationDecision(const std::string& url)> decide) = 0;

  // Child webviews laid over a window's page (see App::add_child_webview); a view that is no
  // child answers these with an error. Positions and sizes are logical pixels of the window.
  virtual Status set_position(double x, double y);
  virtual Status set_size(double width, double height);
  virtual Status show();
  virtual Status hide();
  virtual Status reload();
  // Closes the view and removes it from the framework's registry.
  virtual Status close();
  // The page webview of a window follows the window's size.
  virtual Status set_auto_resize(bool on);
  // Clears every kind of browsing data of the view's profile; `done` may run on the main thread.
  virtual void clear_browsing_data(std::function<void(Status)> done);
  // How many cookies the view's profile holds; `done` may run on the main thread.
  virtual void count_cookies(std::function<void(Result<std::size_t>)> done);
};

// A remote page in a child webview over a window's page: no bridge, no init scripts, no app
// scheme, its web data in a profile folder of its own.
struct ChildWebviewSpec {
  std::string label;
  std::string url;
  std::filesystem::path data_dir;
  std::array<std::uint8_t, 16> data_store_id{};
  double x = 0;
  double y = 0;
  double width = 1;
  double height = 1;
  // Hooks fixed when the view is built, called on the main thread. A load started, or the view's
  // web process ended and its page is loaded again (false); a load finished, or none is coming
  // (true: the process ended again and the view is left as it is).
  std::function<void(bool finished)> on_page_load;
  std::function<NavigationDecision(const std::string& url)> on_navigation;
  std::function<NewWindowDecision(const std::string& url)> on_new_window;
  // A requested download carries its proposed destination in `path`; the hook may replace it,
  // and false cancels the download. The answer to a Finished event is ignored.
  std::function<bool(DownloadEvent&)> on_download;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_focus() = 0;
  virtual Status destroy() = 0;
  virtual bool is_visible() const = 0;
  virtual Status set_title(const std::string& title) = 0;
  virtual Status set_icon(const Icon& icon) = 0;
  // Called when the user asks to close the window; answering true keeps it open.
  virtual void on_close_requested(std::function<bool()> prevent) = 0;
  virtual Status start_drag() = 0;
  // The webview filling the window (same label).
  virtual std::shared_ptr<Webview> webview() = 0;
  // The window's inner size in physical pixels and its scale factor.
  virtual Result<std::pair<std::uint32_t, std::uint32_t>> inner_size() const = 0;
  virtual Result<double> scale_factor() const = 0;
};

// ---- Tray ---------------------------------------------------------------------------------

struct MenuItem {
  std::string id;  // empty for a separator
  std::string text;
  bool enabled = true;
};

struct TraySpec {
  std::string id;
  Icon icon;
  bool icon_as_template = false;
  std::string tooltip;
  std::vector<MenuItem> menu;
  std::function<void(const std::string& item_id)> on_menu;
  std::function<void()> on_double_click;  // tray hosts without click events never call it
};

class Tray {
 public:
  virtual ~Tray() = default;
  virtual std::string id() const = 0;
  virtual Status set_icon(const Icon& icon, bool as_template) = 0;
  virtual Status set_tooltip(const std::string& tooltip) = 0;
  virtual Status set_menu(std::vector<MenuItem> menu) = 0;
};

// ---- Dialogs --------------------------------------------------------------------------------

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct DialogOptions {
  // The window the dialog belongs to, by label; "" for none; unset: the active window.
  std::optional<std::string> owner;
  std::string title;
  std::vector<FileFilter> filters;
  std::string default_name;                     // save dialog
  std::optional<std::filesystem::path> folder;  // where the dialog starts
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Each answers once through `done`, on any thread; nothing chosen is std::nullopt.
  virtual void pick_folder(DialogOptions options,
                           std::function<void(std::optional<std::filesystem::path>)> done) = 0;
  virtual void pick_files(DialogOptions options,
                          std::function<void(std::optional<std::vector<std::filesystem::path>>)> done) = 0;
  // Confirms an overwrite before answering.
  virtual void save_file(DialogOptions options,
                         std::function<void(std::optional<std::filesystem::path>)> done) = 0;
  virtual void message(std::string title, std::string text, std::function<void()> done) = 0;
  virtual void confirm(std::string title, std::string text, std::function<void(bool)> done) = 0;
};

// ---- Autostart -------------------------------------------------------------------------------

class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Status enable() = 0;
  virtual Status disable() = 0;
  virtual Result<bool> is_enabled() = 0;
};

// ---- The app scheme -------------------------------------------------------------------------

struct SchemeResponse {
  int status = 200;  // 200, 404 or 500
  std::string content_type;
  Bytes body;
};

// ---- Configuration handed to the framework ------------------------------------------------

// What the framework needs of the program's build-time configuration.
struct FrameworkConfig {
  std::string identifier;      // names the per-user socket and data folder
  // The folder one instance owns at a time (the state folder): a second start on it hands over
  // to its owner or ends, whatever socket path it computed. Empty: none.
  std::filesystem::path owned_folder;
  std::string product_name;
  std::string version;
  std::string autostart_name;  // the program's name in the autostart entry
  std::optional<Icon> default_icon;
  // Page scripts the framework runs before any page script of the app origin: its bridge,
  // then the plugins' scripts, in this order.
  std::vector<std::string> bridge_scripts;
  // Serves a path of the app scheme (already without scheme and host).
  std::function<SchemeResponse(std::string_view path)> serve;
  // Admission of the framework's own commands ("plugin:dialog|open", "window|show"...).
  std::function<bool(std::string_view command, const Caller& caller)> admit_framework_command;
  // Whether the pages' right-click menus are labelled in Chinese, else English (also when unset);
  // asked each time one opens, so that they follow the program's language as it changes.
  std::function<bool()> menus_in_chinese;
};

// ---- The application ---------------------------------------------------------------------------

class App {
 public:
  virtual ~App() = default;

  // Managed state: one value per type; a second registration keeps the first and answers false.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return manage_erased(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state_erased(std::type_index(typeid(T))));
  }

  virtual const FrameworkConfig& config() const = 0;
  virtual Runtime& runtime() = 0;

  // Runs `fn` on the main thread (now when already there, but after the current call).
  virtual void post_main(std::function<void()> fn) = 0;
  virtual bool on_main_thread() const = 0;

  // Asks the loop to end with `code`; the exit-requested and exit events follow.
  virtual void exit(int code) = 0;

  virtual Result<std::shared_ptr<Window>> create_window(WindowSpec spec) = 0;
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  virtual std::shared_ptr<Webview> webview(std::string_view label) = 0;
  // Adds a child webview over the page of the window `window_label`.
  virtual Result<std::shared_ptr<Webview>> add_child_webview(std::string_view window_label, ChildWebviewSpec spec) = 0;

  virtual Result<std::shared_ptr<Tray>> create_tray(TraySpec spec) = 0;
  virtual std::shared_ptr<Tray> tray(std::string_view id) = 0;

  virtual Dialogs& dialogs() = 0;
  virtual Autostart& autostart() = 0;

  // The program's own local data folder: the user's data folder ($XDG_DATA_HOME, else
  // ~/.local/share) joined with the identifier; an error when neither can be found.
  virtual Result<std::filesystem::path> local_data_dir() const;

  // Sends an event to the page of one webview; listeners registered through the bridge get
  // `payload`. A missing webview is no error.
  virtual void emit(std::string_view webview_label, std::string_view event, const Json& payload) = 0;

 protected:
  virtual bool manage_erased(std::type_index type, std::shared_ptr<void> value) = 0;
  virtual std::shared_ptr<void> state_erased(std::type_index type) const = 0;
};

// ---- Building and running -----------------------------------------------------------------------

struct Plugins {
  // In this order: single instance, dialogs, updater, autostart.
  std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)> on_second_instance;
  bool dialogs = true;
  bool updater = true;
  bool autostart = true;
};

struct Builder {
  FrameworkConfig config;
  Plugins plugins;
  // This start's command-line arguments, handed to a running instance.
  std::vector<std::string> args;
  // Every call of a command that is not the framework's own; answers whether it took the call
  // (false: the framework rejects it as not found).
  std::function<bool(App&, InvokeCall&)> invoke_handler;
  // Once, when the loop first reports ready; an error ends the program with code 101.
  std::function<Status(App&)> setup;
  std::function<void(App&, const RunEvent&)> on_run_event;
};

// The framework's own rejection texts.
std::string command_not_found_text(std::string_view name);
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);
std::string state_not_managed_text(std::string_view command, std::string_view type_name);

// Reads a call's argument text as JSON. The whole text must be the value: a NUL would otherwise
// end the reader early and let any bytes after it through. Nesting deeper than the strict reader
// allows is refused while reading, so nothing that walks the value later recurses without bound;
// `deep_key`, when given, then names the member of the outer object that nests too deeply.
Result<Json> parse_args(std::string_view text, std::string* deep_key = nullptr);

}  // namespace kel::fw
