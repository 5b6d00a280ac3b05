// Windows and their webviews: creation, the bridge's message handler and user script, the
// navigation policy, and the Window/Webview handles the program holds.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "context_menu.hpp"
#include "gtk_app.hpp"

#include <gio/gunixfdlist.h>
#include <sys/stat.h>
#include <unistd.h>
#include "page_sink.hpp"
#include "kelvanto/core/random.hpp"
#include "kelvanto/core/startup_trace.hpp"
#include "kelvanto/platform/locale.hpp"

namespace kel::fw::gtk {

namespace {

constexpr const char* kMessageHandler = "kelvanto";
// The page globals and the bridge go to the app origin's pages only.
const char* const kAppPages[] = {"kelvanto://localhost/*", nullptr};

Status gone(const Surface* s) { return fail("the window " + s->label + " is gone"); }

// Logical pixels as GTK takes them: margins and size requests run from 0 to 32767, and a
// double outside int's range must not reach the conversion.
int widget_pixels(double v) {
  if (!(v > 0)) return 0;
  return int(std::min(v, 32767.0));
}

GdkPixbuf* pixbuf_of(const Icon& icon) {
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t(icon.width) * icon.height * 4) {
    return nullptr;
  }
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
                                                int(icon.height), int(icon.width) * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

// A window's icon as the few sizes window managers and task bars show. The window manager is
// sent every pixel of every icon at 8 bytes each: a full-size logo of a few hundred pixels cost
// about 40 ms when the window was first shown, before the page could paint. False when the
// icon is not a whole image.
bool set_window_icon(GtkWindow* window, const Icon& icon) {
  GdkPixbuf* source = pixbuf_of(icon);
  if (!source) return false;
  const int width = gdk_pixbuf_get_width(source);
  const int height = gdk_pixbuf_get_height(source);
  const int longest = std::max(width, height);
  GList* sizes = nullptr;
  for (int side : {16, 32, 48, 64, 128}) {
    if (side >= longest) {
      sizes = g_list_append(sizes, g_object_ref(source));
      break;
    }
    const int w = std::max(1, width * side / longest);
    const int h = std::max(1, height * side / longest);
    if (GdkPixbuf* scaled = gdk_pixbuf_scale_simple(source, w, h, GDK_INTERP_BILINEAR)) sizes = g_list_append(sizes, scaled);
  }
  gtk_window_set_icon_list(window, sizes);
  g_list_free_full(sizes, g_object_unref);
  g_object_unref(source);
  return true;
}

class GWebview : public Webview {
 public:
  GWebview(GtkApp* app, Surface* s) : app_(app), s_(s) {}
  std::string label() const override { return s_->label; }
  std::string window_label() const override { return s_->parent ? s_->parent->label : s_->label; }
  std::string url() const override {
    return app_->on_main([s = s_]() -> std::string {
      const char* uri = s->view ? webkit_web_view_get_uri(s->view) : nullptr;
      return uri ? uri : "";
    });
  }
  Status navigate(const std::string& url) override {
    return app_->on_main([s = s_, url = resolve_window_url(url)]() -> Status {
      if (!s->view) return fail("the webview " + s->label + " is gone");
      webkit_web_view_load_uri(s->view, url.c_str());
      return {};
    });
  }
  void eval(const std::string& script) override {
    app_->post_main([s = s_, script] {
      if (s->view) {
        webkit_web_view_evaluate_javascript(s->view, script.data(), gssize(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
      }
    });
  }
  void eval_with_result(const std::string& script, std::function<void(Result<std::string>)> done) override {
    app_->post_main([s = s_, script, done = std::move(done)]() mutable {
      if (!s->view) return done(fail("the webview " + s->label + " is gone"));
      // A child view's caller waits for its page to load, but its web process may have ended
      // since: until the reload finishes, a script would read the next process's empty document.
      if (s->parent && s->reviving) return done(fail("the page of " + s->label + " is being loaded again"));
      auto* holder = new std::function<void(Result<std::string>)>(std::move(done));
      webkit_web_view_evaluate_javascript(
          s->view, script.data(), gssize(script.size()), nullptr, nullptr, nullptr,
          [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(Result<std::string>)>> cb(
                static_cast<std::function<void(Result<std::string>)>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (!value) {
              std::string text = error ? error->message : "the script failed";
              if (error) g_error_free(error);
              return (*cb)(fail(text));
            }
            std::string json = "null";
            if (!jsc_value_is_undefined(value)) {
              char* text = jsc_value_to_json(value, 0);
              if (text) json = text;
              g_free(text);
            }
            g_object_unref(value);
            (*cb)(json);
          },
          holder);
    });
  }
  void on_navigation(std::function<NavigationDecision(const std::string&)> decide) override {
    app_->on_main([s = s_, decide = std::move(decide)]() mutable { s->decide = std::move(decide); });
  }

 protected:
  GtkApp* app_;
  Surface* s_;
};

// A child view over a window's page. Its widget sits in the window's overlay at the top left,
// moved by its margins and sized by its size request; both are logical pixels.
class GChildWebview : public GWebview {
 public:
  using GWebview::GWebview;
  Status set_position(double x, double y) override {
    return with([x, y](GtkWidget* w) {
      gtk_widget_set_margin_start(w, widget_pixels(x));
      gtk_widget_set_margin_top(w, widget_pixels(y));
    });
  }
  Status set_size(double width, double height) override {
    return with([width, height](GtkWidget* w) { gtk_widget_set_size_request(w, widget_pixels(width), widget_pixels(height)); });
  }
  Status show() override {
    return with([](GtkWidget* w) { gtk_widget_show(w); });
  }
  Status hide() override {
    return with([](GtkWidget* w) { gtk_widget_hide(w); });
  }
  Status reload() override {
    return with([](GtkWidget* w) { webkit_web_view_reload(WEBKIT_WEB_VIEW(w)); });
  }
  Status close() override {
    return app_->on_main([s = s_]() -> Status {
      if (!s->view) return fail("the webview " + s->label + " is gone");
      GtkWidget* w = GTK_WIDGET(s->view);
      s->view = nullptr;
      s->window = nullptr;
      gtk_widget_destroy(w);
      return {};
    });
  }
  Status set_auto_resize(bool) override { return {}; }
  void clear_browsing_data(std::function<void(Status)> done) override {
    app_->post_main([s = s_, done = std::move(done)]() mutable {
      if (!s->view || !s->context) return done(fail("the webview " + s->label + " is gone"));
      auto* holder = new std::function<void(Status)>(std::move(done));
      WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(s->context);
      webkit_website_data_manager_clear(
          data, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
          [](GObject* source, GAsyncResult* result, gpointer p) {
            std::unique_ptr<std::function<void(Status)>> cb(static_cast<std::function<void(Status)>*>(p));
            GError* error = nullptr;
            if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error)) {
              std::string text = error ? error->message : "the data could not be cleared";
              if (error) g_error_free(error);
              return (*cb)(fail(text));
            }
            (*cb)(Status{});
          },
          holder);
    });
  }
  void count_cookies(std::function<void(Result<std::size_t>)> done) override {
    app_->post_main([s = s_, done = std::move(done)]() mutable {
      if (!s->view || !s->context) return done(fail("the webview " + s->label + " is gone"));
      auto* holder = new std::function<void(Result<std::size_t>)>(std::move(done));
      WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(s->context);
      webkit_cookie_manager_get_all_cookies(
          webkit_website_data_manager_get_cookie_manager(data), nullptr,
          [](GObject* source, GAsyncResult* result, gpointer p) {
            std::unique_ptr<std::function<void(Result<std::size_t>)>> cb(
                static_cast<std::function<void(Result<std::size_t>)>*>(p));
            GError* error = nullptr;
            GList* cookies = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
            if (error) {
              std::string text = error->message;
              g_error_free(error);
              return (*cb)(fail(text));
            }
            const std::size_t count = g_list_length(cookies);
            g_list_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
            (*cb)(count);
          },
          holder);
    });
  }

 private:
  template <class F>
  Status with(F f) {
    return app_->on_main([s = s_, &f]() -> Status {
      if (!s->view) return fail("the webview " + s->label + " is gone");
      f(GTK_WIDGET(s->view));
      return {};
    });
  }
};

class GWindow : public Window {
 public:
  GWindow(GtkApp* app, Surface* s) : app_(app), s_(s) {}
  std::string label() const override { return s_->label; }
  Status show() override {
    return with([](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
  }
  Status hide() override {
    return with([](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
  }
  Status unminimize() override { return with([](GtkWindow* w) { gtk_window_deiconify(w); }); }
  Status set_focus() override { return with([](GtkWindow* w) { gtk_window_present(w); }); }
  Status destroy() override {
    return app_->on_main([s = s_]() -> Status {
      if (!s->window) return gone(s);
      GtkWidget* w = s->window;
      s->window = nullptr;
      s->view = nullptr;
      gtk_widget_destroy(w);
      return {};
    });
  }
  bool is_visible() const override {
    return app_->on_main([s = s_] { return s->window && gtk_widget_get_visible(s->window); });
  }
  Status set_title(const std::string& title) override {
    return with([&](GtkWindow* w) { gtk_window_set_title(w, title.c_str()); });
  }
  Status set_icon(const Icon& icon) override {
    return app_->on_main([s = s_, &icon]() -> Status {
      if (!s->window) return gone(s);
      if (!set_window_icon(GTK_WINDOW(s->window), icon)) return fail("the icon is not a whole RGBA image");
      return {};
    });
  }
  void on_close_requested(std::function<bool()> prevent) override {
    app_->on_main([s = s_, prevent = std::move(prevent)]() mutable { s->on_close = std::move(prevent); });
  }
  Status start_drag() override {
    return with([](GtkWindow* w) {
      GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(w)));
      GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
      if (!pointer) return;
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
    });
  }
  std::shared_ptr<Webview> webview() override { return std::make_shared<GWebview>(app_, s_); }
  Result<std::pair<std::uint32_t, std::uint32_t>> inner_size() const override {
    return app_->on_main([s = s_]() -> Result<std::pair<std::uint32_t, std::uint32_t>> {
      if (!s->window) return tl::unexpected(gone(s).error());
      GtkWidget* inner = s->overlay ? s->overlay : s->window;
      const int scale = gtk_widget_get_scale_factor(inner);
      const int w = gtk_widget_get_allocated_width(inner), h = gtk_widget_get_allocated_height(inner);
      return std::pair<std::uint32_t, std::uint32_t>(std::uint32_t(std::max(w, 0) * scale),
                                                     std::uint32_t(std::max(h, 0) * scale));
    });
  }
  Result<double> scale_factor() const override {
    return app_->on_main([s = s_]() -> Result<double> {
      if (!s->window) return tl::unexpected(gone(s).error());
      return double(gtk_widget_get_scale_factor(s->window));
    });
  }

 private:
  template <class F>
  Status with(F f) const {
    return app_->on_main([s = s_, &f]() -> Status {
      if (!s->window) return gone(s);
      f(GTK_WINDOW(s->window));
      return {};
    });
  }
  GtkApp* app_;
  Surface* s_;
};

// ---- Signal handlers ----------------------------------------------------------------------

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* s = static_cast<Surface*>(data);
  s->app->handle_close_request(s);
  return TRUE;  // handle_close_request destroys the window itself when the close goes on
}

void on_view_close(WebKitWebView*, gpointer data) {
  auto* s = static_cast<Surface*>(data);
  s->app->handle_close_request(s);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* s = static_cast<Surface*>(data);
  s->app->handle_message(s, value, reply);
  return TRUE;
}

// The address a navigation or new-window decision is about; empty when WebKit gives none.
std::string action_uri(WebKitPolicyDecision* decision) {
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

// A child view takes exactly its margins and size request. GTK's own placement gives a child
// its natural size up to the overlay's edge, and a web view's natural size is its page's: a page
// larger than the view would spread it over the rest of the window.
gboolean on_child_position(GtkOverlay* overlay, GtkWidget* child, GdkRectangle* alloc, gpointer) {
  GtkWidget* main = gtk_bin_get_child(GTK_BIN(overlay));
  GtkAllocation area{};
  if (main && gtk_widget_get_visible(main)) {
    gtk_widget_get_allocation(main, &area);
  } else {
    area.width = gtk_widget_get_allocated_width(GTK_WIDGET(overlay));
    area.height = gtk_widget_get_allocated_height(GTK_WIDGET(overlay));
  }
  // GTK wants the preferred size asked for before an allocation, even when it goes unused.
  gtk_widget_get_preferred_size(child, nullptr, nullptr);
  int width = 0;
  int height = 0;
  gtk_widget_get_size_request(child, &width, &height);
  // The allocation holds the margins, which GTK takes off again when it places the child; cut at
  // the overlay's edge, but never below the margins (a window made smaller than them leaves the
  // child no room rather than a negative size).
  const int left = gtk_widget_get_margin_start(child);
  const int top = gtk_widget_get_margin_top(child);
  alloc->x = area.x;
  alloc->y = area.y;
  alloc->width = std::max(left, std::min(area.width, left + std::max(width, 0)));
  alloc->height = std::max(top, std::min(area.height, top + std::max(height, 0)));
  return TRUE;
}

// A page that answered a form would be loaded again after its web process ended by sending the
// form again (WebKit calls that navigation "other", with the form's method): on a remote page that
// may order, pay or sign something a second time. The page is left as it is; a load the page or
// the user asks for later is their own.
bool refuse_repost(Surface* s, WebKitPolicyDecision* decision) {
  if (!s->reviving) return false;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* method = request ? webkit_uri_request_get_http_method(request) : nullptr;
  if (!method || g_strcmp0(method, "GET") == 0) return false;
  std::cerr << "[kelvanto] the page of " << s->label << " answered a form; it is not sent again\n";
  s->reviving = false;
  webkit_policy_decision_ignore(decision);
  return true;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* s = static_cast<Surface*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      // Pages open no windows of their own unless the view's hook allows it; links leave
      // through the program's commands. Allowed requests go on the default way, and the
      // framework supplies no window for them.
      const std::string uri = action_uri(decision);
      if (s->new_window && s->new_window(uri) == NewWindowDecision::Allow) return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      if (refuse_repost(s, decision)) return TRUE;
      // A window of remote pages decides every navigation before its request is sent, in any
      // frame and at every redirect hop (each hop comes here again), so a host it refuses is
      // never contacted, not even with the profile's cookies.
      if (s->has_bridge || !s->decide) return FALSE;
      const std::string uri = action_uri(decision);
      if (s->decide(uri) == NavigationDecision::Deny) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // WebKitGTK 4.1 tells the main frame apart only here, so the app window's top-level
      // navigation is decided when its response arrives; frames inside its page keep their own
      // addresses.
      auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision) || !s->decide) {
        return FALSE;
      }
      WebKitURIRequest* request = webkit_response_policy_decision_get_request(response_decision);
      const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
      if (uri && s->decide(uri) == NavigationDecision::Deny) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer) {
  // A refused navigation leaves the page where it was; no error page replaces it.
  return error && error->domain == WEBKIT_POLICY_ERROR &&
         error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE;
}

void on_child_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* s = static_cast<Surface*>(data);
  if (!s->page_load) return;
  if (event == WEBKIT_LOAD_STARTED) s->page_load(false);
  if (event == WEBKIT_LOAD_FINISHED) s->page_load(true);
}

gboolean on_child_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer data) {
  auto* s = static_cast<Surface*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    const std::string uri = action_uri(decision);
    if (s->new_window) (void)s->new_window(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    if (refuse_repost(s, decision)) return TRUE;
    // Every navigation of the top frame is decided before it is sent: a child view holds a
    // remote page that must not even reach a host it is not allowed.
    const std::string uri = action_uri(decision);
    if (s->decide && s->decide(uri) == NavigationDecision::Deny) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Answers the view cannot show are downloads.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
      webkit_policy_decision_download(decision);
      return TRUE;
    }
  }
  return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  static const char* const kStages[] = {"load started", "load redirected", "load committed", "load finished"};
  if (event >= 0 && event <= 3) startup_mark(kStages[event]);
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* s = static_cast<Surface*>(data);
  s->app->probe_first_render(s);
}

// A page whose web process ended (it crashed, or the system's memory limit took it) is loaded
// again in a new one rather than left blank. One that ends again while that load runs or within
// the next minute is left as it is: a page that brings its process down as it loads would
// otherwise load for ever.
constexpr gint64 kReviveAgainAfterUs = 60 * G_USEC_PER_SEC;

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* s = static_cast<Surface*>(data);
  s->region.forget();
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const gint64 now = g_get_monotonic_time();
  if (s->reviving || (s->revived_at != 0 && now - s->revived_at < kReviveAgainAfterUs)) {
    // Left without a process, scripts fail at once, and a reload the page asks for starts one.
    // No load is coming (the one that ran ended with it): a child view's hook stops waiting.
    std::cerr << "[kelvanto] the page of window " << s->label << " ended again; it is not reloaded\n";
    // No reload runs any more: a reload the page asks for later is its own, form and all.
    s->reviving = false;
    if (s->page_load) s->page_load(true);
    return;
  }
  // Until the reload finishes, a script run in the view would read the empty document of the
  // next process: a child view's hook waits for that load.
  if (s->page_load) s->page_load(false);
  s->revived_at = now;
  s->reviving = true;
  webkit_web_view_reload(view);
}

void on_revived_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* s = static_cast<Surface*>(data);
  if (event != WEBKIT_LOAD_FINISHED || !s->reviving) return;
  s->reviving = false;
  s->revived_at = g_get_monotonic_time();
}

}  // namespace

// ---- GtkApp: windows -------------------------------------------------------------------------

namespace {

// Whether the machine has a GPU that GL can render on (a DRM render node).
bool gpu_present() {
  static const bool present = [] {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
      if (entry.path().filename().native().starts_with("renderD")) return true;
    }
    return false;
  }();
  return present;
}

}  // namespace

void paint_on_cpu_without_gpu() {
  if (gpu_present()) return;
  // Without a GPU, WebKit's compositing and GPU painting run on Mesa's software GL: both the
  // program and its web process load and set it up, and compile painting shaders, before the
  // first frame can show (a quarter of a second or more at every start, warm or cold). Painted
  // on the CPU and not composited, the window shows the same page sooner. WebKit reads these
  // when it starts: set before the first web context, never over a value the user gave.
  g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
}

void GtkApp::use_preferred_languages(WebKitWebContext* context) {
  // Read from the environment as the desktop reads it: the C library's locale may not be
  // installed, and the engine would then take the user for an English one.
  const std::vector<std::string> languages = platform::user_languages();
  if (languages.empty()) return;
  std::vector<const gchar*> list;
  list.reserve(languages.size() + 1);
  for (const auto& language : languages) list.push_back(language.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_preferred_languages(context, list.data());
}

WebKitWebContext* GtkApp::new_context(const std::string& data_dir, const std::string& cache_dir) {
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  use_preferred_languages(context);
  if (automation_) webkit_web_context_set_automation_allowed(context, TRUE);
  connect_downloads(context);
  return context;
}

WebKitWebContext* GtkApp::context_for(const WindowSpec& spec) {
  if (!spec.data_dir && !spec.remote) return context_;
  // Remote pages without a folder of their own share one profile, apart from the app's, where
  // the app scheme is not registered.
  std::string key = spec.data_dir ? spec.data_dir->string()
                                  : std::string(g_get_user_data_dir()) + "/" + config().identifier + "/remote-webview";
  auto it = private_contexts_.find(key);
  if (it != private_contexts_.end()) return it->second;
  std::string cache = spec.data_dir ? (*spec.data_dir / "cache").string()
                                    : std::string(g_get_user_cache_dir()) + "/" + config().identifier + "/remote-webview";
  WebKitWebContext* context = new_context(key, cache);
  private_contexts_[key] = context;
  return context;
}

namespace {

void on_download_failed(WebKitDownload* d, GError*, gpointer) {
  g_object_set_data(G_OBJECT(d), "kelvanto-failed", GINT_TO_POINTER(1));
}

std::filesystem::path downloads_folder() {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return folder ? std::filesystem::path(folder) : std::filesystem::path(g_get_home_dir()) / "Downloads";
}

// A child view's download is decided once its file name is known: the hook sees the proposed
// destination and may move it.
gboolean on_child_destination(WebKitDownload* d, gchar* suggested, gpointer data) {
  auto* s = static_cast<Surface*>(data);
  WebKitURIRequest* r = webkit_download_get_request(d);
  const char* u = r ? webkit_uri_request_get_uri(r) : nullptr;
  DownloadEvent event{DownloadEvent::Kind::Requested, u ? u : "", std::nullopt, false};
  if (suggested && *suggested) event.path = downloads_folder() / std::filesystem::path(suggested).filename();
  if (!s->child_download || !s->child_download(event) || !event.path) {
    g_object_set_data(G_OBJECT(d), "kelvanto-surface", nullptr);
    webkit_download_cancel(d);
    return TRUE;
  }
  webkit_download_set_destination(d, event.path->c_str());
  return TRUE;
}

void on_download_finished(WebKitDownload* d, gpointer) {
  auto* s = static_cast<Surface*>(g_object_get_data(G_OBJECT(d), "kelvanto-surface"));
  if (s && s->child_download) {
    DownloadEvent done{DownloadEvent::Kind::Finished, "", std::nullopt,
                       !g_object_get_data(G_OBJECT(d), "kelvanto-failed")};
    (void)s->child_download(done);
    return;
  }
  if (!s || !s->download) return;
  WebKitURIRequest* r = webkit_download_get_request(d);
  const char* u = r ? webkit_uri_request_get_uri(r) : nullptr;
  DownloadEvent done{DownloadEvent::Kind::Finished, u ? u : "", std::nullopt,
                     !g_object_get_data(G_OBJECT(d), "kelvanto-failed")};
  if (const char* destination = webkit_download_get_destination(d)) {
    if (gchar* file = g_filename_from_uri(destination, nullptr, nullptr)) {
      done.path = std::filesystem::path(file);
      g_free(file);
    }
  }
  (void)s->download(done);
}

}  // namespace

void GtkApp::connect_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* d, gpointer app) {
                     static_cast<GtkApp*>(app)->handle_download(d);
                   }),
                   this);
}

void GtkApp::handle_download(WebKitDownload* download) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  Surface* owner = nullptr;
  for (auto& s : surfaces_)
    if (view && s->view == view) owner = s.get();
  if (owner && owner->child_download) {
    g_object_set_data(G_OBJECT(download), "kelvanto-surface", owner);
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_child_destination), owner);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), nullptr);
    return;
  }
  if (!owner || !owner->download) return;
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (!owner->download(DownloadEvent{DownloadEvent::Kind::Requested, uri ? uri : "", std::nullopt, false})) {
    webkit_download_cancel(download);
    return;
  }
  // "failed" comes before "finished"; the end is reported once, from "finished".
  g_object_set_data(G_OBJECT(download), "kelvanto-surface", owner);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), nullptr);
}

namespace {

// The page carrier's slice region and call socket: taken only with this view's key, answered
// either way.
void adopt_region(Surface* s, WebKitUserMessage* message) {
  GVariant* params = webkit_user_message_get_parameters(message);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  bool keyed = params && g_variant_is_of_type(params, G_VARIANT_TYPE_STRING) &&
               constant_time_equal(g_variant_get_string(params, nullptr), s->nonce);
  int count = fds ? g_unix_fd_list_get_length(fds) : 0;
  int fd = keyed && (count == 1 || count == 2) ? g_unix_fd_list_get(fds, 0, nullptr) : -1;
  bool ok = fd >= 0 && s->region.adopt(fd);
  // The call socket comes with it; a new carrier's replaces the old one.
  int socket = ok && count == 2 ? g_unix_fd_list_get(fds, 1, nullptr) : -1;
  struct stat st {};
  if (socket >= 0 && (fstat(socket, &st) != 0 || !S_ISSOCK(st.st_mode))) {
    close(socket);
    socket = -1;
  }
  if (ok) s->calls.reset();
  if (socket >= 0) {
    s->calls = std::make_shared<PageCallSocket>(*s->app, s, socket);
    s->calls->start();
  }
  GVariant* answer = g_variant_new("(bb)", gboolean(ok), gboolean(socket >= 0));
  webkit_user_message_send_reply(message, webkit_user_message_new(kPageRegionMessage, answer));
}

// The page carrier's announcement (page_sink.hpp) and its slice region; nothing else is taken
// from the web process.
gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  auto* s = static_cast<Surface*>(data);
  const char* name = webkit_user_message_get_name(message);
  if (g_strcmp0(name, kPageRegionMessage) == 0) {
    adopt_region(s, message);
    return TRUE;
  }
  if (g_strcmp0(name, kPageCarrierReady) != 0) return FALSE;
  s->carrier_ready = true;
  return TRUE;
}

}  // namespace

Result<Surface*> GtkApp::build_surface(WindowSpec spec) {
  if (surface(spec.label)) return fail("a window labelled " + spec.label + " already exists");
  auto nonce = uuid_v4();
  if (!nonce) return fail(nonce.error());

  auto owned = std::make_unique<Surface>();
  Surface* s = owned.get();
  s->app = this;
  s->label = spec.label;
  s->title = spec.title;
  s->sequence = int(surfaces_.size());
  s->nonce = uuid_simple(*nonce);

  s->decide = std::move(spec.on_navigation);
  s->download = std::move(spec.on_download);
  s->new_window = std::move(spec.on_new_window);

  s->content = webkit_user_content_manager_new();
  // Private profiles and remote windows hold remote pages: no bridge for them at all.
  s->has_bridge = !spec.data_dir.has_value() && !spec.remote;
  if (s->has_bridge) {
    std::string source = bridge_prelude(s->nonce);
    for (const auto& script : config().bridge_scripts) source += "\n;" + script;
    for (const auto& script : spec.init_scripts) source += "\n;" + script;
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kAppPages, nullptr);
    webkit_user_content_manager_add_script(s->content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(s->content, kMessageHandler, nullptr);
    g_signal_connect(s->content, "script-message-with-reply-received::kelvanto", G_CALLBACK(on_script_message), s);
  }

  WebKitWebContext* context = context_for(spec);
  s->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                         s->content, "is-controlled-by-automation", gboolean(automation_ && !spec.remote), nullptr));
  g_signal_connect(s->view, "decide-policy", G_CALLBACK(on_decide_policy), s);
  g_signal_connect(s->view, "load-failed", G_CALLBACK(on_load_failed), s);
  g_signal_connect(s->view, "close", G_CALLBACK(on_view_close), s);
  if (s->has_bridge) g_signal_connect(s->view, "user-message-received", G_CALLBACK(on_user_message), s);
  // Remote pages too: their Reload would drop what the user typed there without the page asking.
  offer_desktop_menu(s->view, config().menus_in_chinese);
  if (probe_) g_signal_connect(s->view, "load-changed", G_CALLBACK(on_load_changed), s);
  g_signal_connect(s->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), s);
  g_signal_connect(s->view, "load-changed", G_CALLBACK(on_revived_load), s);

  s->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(s->window), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(s->window), spec.width, spec.height);
  if (spec.min_width > 0 || spec.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = spec.min_width;
    hints.min_height = spec.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(s->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  s->overlay = gtk_overlay_new();
  g_signal_connect(s->overlay, "get-child-position", G_CALLBACK(on_child_position), nullptr);
  gtk_container_add(GTK_CONTAINER(s->overlay), GTK_WIDGET(s->view));
  gtk_container_add(GTK_CONTAINER(s->window), s->overlay);
  g_signal_connect(s->window, "delete-event", G_CALLBACK(on_delete_event), s);
  g_signal_connect(s->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* s = static_cast<Surface*>(data);
                     s->window = nullptr;
                     s->view = nullptr;
                     s->overlay = nullptr;
                   }),
                   s);

  // The page's web process starts on this load: everything after it overlaps that start.
  webkit_web_view_load_uri(s->view, resolve_window_url(spec.url).c_str());
  const std::optional<Icon>& icon = spec.icon ? spec.icon : config().default_icon;
  if (icon && !set_window_icon(GTK_WINDOW(s->window), *icon) && spec.icon) {
    gtk_widget_destroy(s->window);  // the view and its load go with it
    return fail("the window icon is not a whole RGBA image");
  }
  if (spec.visible) {
    gtk_widget_show_all(s->window);
  } else {
    gtk_widget_show(s->overlay);
    gtk_widget_show(GTK_WIDGET(s->view));
  }
  surfaces_.push_back(std::move(owned));
  return s;
}

namespace {

// Tests reach imitated remote hosts through a local proxy whose test certificate is trusted for
// those hosts only. Only builds with tests read these variables, and the certificate counts only
// behind the proxy; without them nothing changes.
void use_test_network([[maybe_unused]] WebKitWebContext* context, [[maybe_unused]] WebKitWebsiteDataManager* data) {
#ifdef KELVANTO_TEST_HOOKS
  const char* proxy = std::getenv("KELVANTO_CHILD_VIEW_PROXY");
  if (!proxy || !*proxy) return;
  WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(proxy, nullptr);
  webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
  webkit_network_proxy_settings_free(settings);
  const char* cert_file = std::getenv("KELVANTO_CHILD_VIEW_TEST_CERT");
  const char* hosts = std::getenv("KELVANTO_CHILD_VIEW_TEST_HOSTS");
  if (!cert_file || !*cert_file || !hosts || !*hosts) return;
  GError* error = nullptr;
  GTlsCertificate* cert = g_tls_certificate_new_from_file(cert_file, &error);
  if (!cert) {
    if (error) g_error_free(error);
    return;
  }
  gchar** names = g_strsplit(hosts, ",", -1);
  for (gchar** name = names; *name; ++name)
    if (**name) webkit_web_context_allow_tls_certificate_for_host(context, cert, *name);
  g_strfreev(names);
  g_object_unref(cert);
#endif
}

}  // namespace

WebKitWebContext* GtkApp::child_context(const std::filesystem::path& data_dir) {
  const std::string key = data_dir.string();
  auto it = private_contexts_.find(key);
  if (it != private_contexts_.end()) return it->second;
  WebKitWebContext* context = new_context(key, (data_dir / "cache").string());
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(context);
  // WebKit keeps cookies in memory unless told where to store them; the profile's sign-in
  // must survive the program's restart.
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                               (data_dir / "cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  use_test_network(context, data);
  private_contexts_[key] = context;
  return context;
}

Result<Surface*> GtkApp::build_child(std::string_view window_label, ChildWebviewSpec spec) {
  Surface* parent = surface(window_label);
  if (!parent || parent->parent || !parent->overlay) return fail("no window " + std::string(window_label));
  if (surface(spec.label)) return fail("a webview labelled " + spec.label + " already exists");
  auto owned = std::make_unique<Surface>();
  Surface* s = owned.get();
  s->app = this;
  s->label = spec.label;
  s->parent = parent;
  s->window = parent->window;
  s->sequence = int(surfaces_.size());
  s->decide = std::move(spec.on_navigation);
  s->new_window = std::move(spec.on_new_window);
  s->child_download = std::move(spec.on_download);
  s->page_load = std::move(spec.on_page_load);
  s->content = webkit_user_content_manager_new();
  s->context = child_context(spec.data_dir);
  s->view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s->context, "user-content-manager", s->content, nullptr));
  GtkWidget* w = GTK_WIDGET(s->view);
  gtk_widget_set_halign(w, GTK_ALIGN_START);
  gtk_widget_set_valign(w, GTK_ALIGN_START);
  gtk_widget_set_margin_start(w, widget_pixels(spec.x));
  gtk_widget_set_margin_top(w, widget_pixels(spec.y));
  gtk_widget_set_size_request(w, widget_pixels(spec.width), widget_pixels(spec.height));
  g_signal_connect(s->view, "decide-policy", G_CALLBACK(on_child_decide_policy), s);
  g_signal_connect(s->view, "load-failed", G_CALLBACK(on_load_failed), s);
  g_signal_connect(s->view, "load-changed", G_CALLBACK(on_child_load_changed), s);
  // A child view has a web process of its own (its own context), which can end on its own too.
  g_signal_connect(s->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), s);
  g_signal_connect(s->view, "load-changed", G_CALLBACK(on_revived_load), s);
  offer_desktop_menu(s->view, config().menus_in_chinese);
  g_signal_connect(s->view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* s = static_cast<Surface*>(data);
                     s->window = nullptr;
                     s->view = nullptr;
                   }),
                   s);
  gtk_overlay_add_overlay(GTK_OVERLAY(parent->overlay), w);
  webkit_web_view_load_uri(s->view, spec.url.c_str());
  gtk_widget_show(w);
  surfaces_.push_back(std::move(owned));
  return s;
}

Result<std::shared_ptr<Webview>> GtkApp::add_child_webview(std::string_view window_label, ChildWebviewSpec spec) {
  return on_main([this, window_label, &spec]() -> Result<std::shared_ptr<Webview>> {
    auto s = build_child(window_label, std::move(spec));
    if (!s) return tl::unexpected(s.error());
    return std::shared_ptr<Webview>(std::make_shared<GChildWebview>(this, *s));
  });
}

Result<std::shared_ptr<Window>> GtkApp::create_window(WindowSpec spec) {
  return on_main([this, &spec]() -> Result<std::shared_ptr<Window>> {
    auto s = build_surface(std::move(spec));
    if (!s) return tl::unexpected(s.error());
    return std::shared_ptr<Window>(std::make_shared<GWindow>(this, *s));
  });
}

std::shared_ptr<Window> GtkApp::window(std::string_view label) {
  return on_main([this, label]() -> std::shared_ptr<Window> {
    Surface* s = surface(label);
    return s ? std::make_shared<GWindow>(this, s) : nullptr;
  });
}

std::shared_ptr<Webview> GtkApp::webview(std::string_view label) {
  return on_main([this, label]() -> std::shared_ptr<Webview> {
    Surface* s = surface(label);
    if (!s) return nullptr;
    if (s->parent) return std::make_shared<GChildWebview>(this, s);
    return std::make_shared<GWebview>(this, s);
  });
}

Surface* GtkApp::surface(std::string_view label) {
  for (auto& s : surfaces_)
    if (s->window && s->label == label) return s.get();
  return nullptr;
}

Surface* GtkApp::first_surface() {
  for (auto& s : surfaces_)
    if (s->window && !s->parent) return s.get();
  return nullptr;
}

GtkWindow* GtkApp::dialog_owner(const std::optional<std::string>& owner) {
  if (!owner) return dialog_parent();
  Surface* s = owner->empty() ? nullptr : surface(*owner);
  return s && s->window ? GTK_WINDOW(s->window) : nullptr;
}

GtkWindow* GtkApp::dialog_parent() {
  Surface* visible = nullptr;
  for (auto& s : surfaces_) {
    if (!s->window || s->parent || !gtk_widget_get_visible(s->window)) continue;
    if (gtk_window_is_active(GTK_WINDOW(s->window))) return GTK_WINDOW(s->window);
    if (!visible) visible = s.get();
  }
  return visible ? GTK_WINDOW(visible->window) : nullptr;
}

void GtkApp::handle_close_request(Surface* s) {
  if (!s->window) return;
  if (s->on_close && s->on_close()) return;
  GtkWidget* w = s->window;
  s->window = nullptr;
  s->view = nullptr;
  gtk_widget_destroy(w);
}

void GtkApp::emit(std::string_view webview_label, std::string_view event, const Json& payload) {
  post_main([this, label = std::string(webview_label), script = event_script(event, payload)] {
    Surface* s = surface(label);
    if (!s || !s->view) return;
    webkit_web_view_evaluate_javascript(s->view, script.data(), gssize(script.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  });
}

}  // namespace kel::fw::gtk
