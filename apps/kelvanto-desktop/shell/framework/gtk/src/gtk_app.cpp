// The GTK backend's loop, web context, app scheme, page bridge and framework commands.
#include "gtk_app.hpp"

#include <glib-unix.h>
#include <libsoup/soup.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "kelvanto/core/random.hpp"
#include "kelvanto/core/startup_trace.hpp"
#include "kelvanto/framework/app_scheme.hpp"
#include "kelvanto/framework/gtk.hpp"
#include "kelvanto/framework/single_instance.hpp"
#include "kelvanto/framework/xdg_autostart.hpp"
#include "page_sink.hpp"

namespace kel::fw::gtk {

namespace {

bool env_is(const char* name, std::string_view value) {
  const char* v = std::getenv(name);
  return v && value == v;
}

void scheme_request_cb(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<GtkApp*>(data)->serve_scheme(request);
}

WebKitWebView* create_web_view_cb(WebKitAutomationSession* session, gpointer data) {
  return static_cast<GtkApp*>(data)->automation_view(session);
}

void automation_started_cb(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* app = static_cast<GtkApp*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, app->config().identifier.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(app->config().version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, guint64(major), guint64(minor), guint64(micro));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(create_web_view_cb), app);
}

// Reads a message's text members as UTF-8. A text with a lone surrogate has no UTF-8 form, and
// its conversion ends there: it would reach the checks cut short, a command name or a key
// turned into another. Such a text leaves the reader `malformed`, and the message is invalid.
// The conversion is whole exactly when it holds as many UTF-16 units as the text: a property
// read per text, cheap enough for every call.
class TextReader {
 public:
  bool malformed() const { return malformed_; }

  std::string operator()(JSCValue* object, const char* name, bool* present) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    std::string out;
    *present = value && jsc_value_is_string(value);
    if (*present) {
      // As bytes, not as a C string: a NUL inside must reach the checks, not end the text there.
      GBytes* bytes = jsc_value_to_string_as_bytes(value);
      gsize size = 0;
      const auto* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
      if (data) out.assign(data, size);
      if (bytes) g_bytes_unref(bytes);
      if (!whole(value, out)) {
        malformed_ = true;
        *present = false;
        out.clear();
      }
    }
    if (value) g_object_unref(value);
    return out;
  }

 private:
  static bool whole(JSCValue* text, const std::string& utf8) {
    std::uint64_t units = 0;
    for (const char c : utf8) {
      const auto byte = static_cast<unsigned char>(c);
      if ((byte & 0xC0U) != 0x80U) units += byte >= 0xF0U ? 2 : 1;
    }
    JSCValue* length = jsc_value_object_get_property(text, "length");
    const bool ok = length && jsc_value_is_number(length) && jsc_value_to_double(length) == double(units);
    if (length) g_object_unref(length);
    return ok;
  }

  bool malformed_ = false;
};

// A whole number a region member names; anything else leaves the message invalid.
bool count_property(JSCValue* object, const char* name, std::uint64_t* out) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  double d = value && jsc_value_is_number(value) ? jsc_value_to_double(value) : -1;
  if (value) g_object_unref(value);
  if (!(d >= 0 && d <= 9007199254740992.0) || d != double(std::uint64_t(d))) return false;
  *out = std::uint64_t(d);
  return true;
}

// The bytes a `region` member names in the view's slice region; only a message with the view's
// key may name one.
std::optional<RegionClaim> region_bytes(Surface* s, bool keyed, JSCValue* region) {
  std::uint64_t offset = 0, length = 0, lease = 0;
  if (!keyed || !jsc_value_is_object(region) || !count_property(region, "offset", &offset) ||
      !count_property(region, "length", &length) || !count_property(region, "lease", &lease)) {
    return std::nullopt;
  }
  return s->region.claim(offset, length, lease);
}

// The byte members of a message: [{key, data: base64 text}] or [{key, region: {offset, length,
// lease}}]. Anything else in `bin` makes the message invalid; an absent `bin` has none. Base64
// beyond kMaxByteText in all (`text_left`), or bytes beyond kMaxByteArgument in all (`bytes_left`),
// set `too_large`. A member in the region is claimed, to be copied out later.
bool take_byte_args(Surface* s, bool keyed, JSCValue* bin, TextReader& text_property,
                    std::vector<std::pair<std::string, Bytes>>& out, std::optional<std::pair<std::string, RegionClaim>>& claimed,
                    std::size_t text_left, std::size_t bytes_left, bool& too_large) {
  if (jsc_value_is_undefined(bin) || jsc_value_is_null(bin)) return true;
  if (!jsc_value_is_array(bin)) return false;
  JSCValue* length_value = jsc_value_object_get_property(bin, "length");
  int length = length_value ? jsc_value_to_int32(length_value) : 0;
  if (length_value) g_object_unref(length_value);
  for (int i = 0; i < length; ++i) {
    JSCValue* item = jsc_value_object_get_property_at_index(bin, guint(i));
    bool has_key = false;
    std::string key = item && jsc_value_is_object(item) ? text_property(item, "key", &has_key) : std::string();
    bool has_data = false;
    std::string data = has_key ? text_property(item, "data", &has_data) : std::string();
    JSCValue* region = has_key && !has_data ? jsc_value_object_get_property(item, "region") : nullptr;
    bool ok = has_key && (has_data || region);
    if (ok && has_data && data.size() > text_left) {
      too_large = true;
      ok = false;
    } else if (ok && has_data) {
      text_left -= data.size();
      gsize size = 0;
      guchar* decoded = g_base64_decode(data.c_str(), &size);
      if (size > bytes_left) {
        too_large = true;
        ok = false;
      } else {
        bytes_left -= size;
        out.emplace_back(std::move(key), Bytes(decoded, decoded + (decoded ? size : 0)));
      }
      g_free(decoded);
    } else if (ok) {
      // One call owns the region: a second member naming it names bytes already claimed.
      std::optional<RegionClaim> claim;
      if (!claimed) claim = region_bytes(s, keyed, region);
      ok = claim && claim->length() <= bytes_left;
      too_large = claim.has_value() && !ok;
      if (ok) {
        bytes_left -= claim->length();
        claimed.emplace(std::move(key), std::move(*claim));
      }
    }
    if (region) g_object_unref(region);
    if (item) g_object_unref(item);
    if (!ok) return false;
  }
  return true;
}

JSCValue* id_object(JSCContext* context, const char* member, const std::string& id) {
  JSCValue* value = jsc_value_new_object(context, nullptr, nullptr);
  JSCValue* text = jsc_value_new_string(context, id.c_str());
  jsc_value_object_set_property(value, member, text);
  g_object_unref(text);
  return value;
}

// Answers one call: JSON text resolves the page's promise, a rejection rejects it. Raw bytes
// are held under a one-time id that the page's bridge fetches from the app scheme: a script
// message reply would reach the page as a plain object, not as an ArrayBuffer. Bytes that went
// through the page carrier are taken there by their stream's id.
void send_answer(GtkApp& app, WebKitScriptMessageReply* reply, JSCContext* context, Answer answer, PageSink* sink) {
  answer = finish_sink(sink, std::move(answer));
  switch (answer.kind) {
    case Answer::Kind::Json: {
      JSCValue* value = jsc_value_new_string(context, answer.json.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      break;
    }
    case Answer::Kind::Bytes: {
      JSCValue* value = id_object(context, "kelvantoRaw", app.hold_raw_answer(std::move(answer.bytes)));
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      break;
    }
    case Answer::Kind::Streamed: {
      JSCValue* value = id_object(context, "kelvantoStream", sink->id());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      break;
    }
    case Answer::Kind::Reject:
      webkit_script_message_reply_return_error_message(reply, answer.json.c_str());
      break;
  }
}

}  // namespace

GtkApp::GtkApp(Builder builder) : AppBase(std::move(builder)), main_thread_(std::this_thread::get_id()) {
  automation_ = env_is("KELVANTO_WEBVIEW_AUTOMATION", "1");
  probe_ = env_is("KELVANTO_FIRST_RENDER_PROBE", "1");

  // The page's storage lives under the program's identifier, apart from other WebKit programs.
  std::string base = std::string(g_get_user_data_dir()) + "/" + config().identifier + "/webview";
  std::string cache = std::string(g_get_user_cache_dir()) + "/" + config().identifier + "/webview";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                                                   "base-cache-directory", cache.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  use_preferred_languages(context_);

  std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(context_, scheme.c_str(), scheme_request_cb, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  // The page carrier, where it was installed beside the program; only this context loads it.
  std::error_code exe_error;
  auto carrier = std::filesystem::read_symlink("/proc/self/exe", exe_error).parent_path() / kPageCarrierFolder;
  if (!exe_error && std::filesystem::is_regular_file(carrier / kPageCarrierModule, exe_error)) {
    webkit_web_context_set_web_extensions_directory(context_, carrier.c_str());
  }

  connect_downloads(context_);
  if (automation_) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(automation_started_cb), this);
  }

  dialogs_ = make_dialogs(*this);
  std::error_code ec;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  autostart_ = std::make_unique<XdgAutostart>(config().autostart_name, config().product_name, executable);
}

GtkApp::~GtkApp() {
  runtime().shutdown();
  for (auto& [path, context] : private_contexts_) g_object_unref(context);
  if (context_) g_object_unref(context_);
}

Dialogs& GtkApp::dialogs() { return *dialogs_; }
Autostart& GtkApp::autostart() { return *autostart_; }

bool GtkApp::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

void GtkApp::post_main(std::function<void()> fn) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void GtkApp::exit(int code) {
  post_main([this, code] {
    if (exiting_) return;
    exiting_ = true;
    exit_code_ = code;
    deliver_run_event({RunEvent::Kind::ExitRequested, code});
    // The exit event follows once the loop has stopped (run_loop).
    if (in_loop_) gtk_main_quit();
  });
}

int GtkApp::run_loop() {
  // A request to end (a logout, a service manager, a closed terminal) is a normal exit: the
  // service is stopped and temporaries go, as after Quit. Installed before the setup, whose
  // exit request then waits for the loop.
  for (int sig : {SIGTERM, SIGHUP}) {
    g_unix_signal_add(sig, [](gpointer data) -> gboolean {
      static_cast<GtkApp*>(data)->exit(0);
      return G_SOURCE_CONTINUE;
    }, this);
  }
  if (auto status = run_setup(); !status) {
    std::cerr << status.error() << std::endl;
    return 101;
  }
  startup_mark("setup done");
  deliver_run_event({RunEvent::Kind::Ready, 0});
  // An exit asked for during setup is queued: the loop runs it and ends.
  in_loop_ = true;
  gtk_main();
  in_loop_ = false;
  if (exiting_) deliver_run_event({RunEvent::Kind::Exit, exit_code_});
  // Work still running may post to this thread: keep serving it while the runtime winds down.
  std::atomic<bool> stopped{false};
  std::thread stopper([this, &stopped] {
    runtime().shutdown();
    stopped = true;
    g_main_context_wakeup(nullptr);
  });
  while (!stopped) g_main_context_iteration(nullptr, TRUE);
  stopper.join();
  return exit_code_;
}

// ---- The app scheme ------------------------------------------------------------------------

std::string GtkApp::hold_raw_answer(Bytes bytes) {
  auto id = uuid_v4();
  std::string key = id ? uuid_hyphenated(*id) : std::string();
  std::vector<std::shared_ptr<Bytes>> dropped;
  {
    std::lock_guard<std::mutex> lock(raw_mutex_);
    // An answer the page never took (it went away meanwhile) is dropped after a while.
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(raw_answers_, [now, &dropped](auto& entry) {
      if (now - entry.second.first <= std::chrono::minutes(2)) return false;
      dropped.push_back(std::move(entry.second.second));
      return true;
    });
    raw_answers_[key] = {now, std::make_shared<Bytes>(std::move(bytes))};
  }
  for (auto& answer : dropped) let_go(std::move(*answer));
  return key;
}

void GtkApp::let_go(Bytes bytes) {
  if (bytes.capacity() > 0) runtime().spawn([bytes = std::move(bytes)]() mutable { release_bytes(bytes); });
}

std::shared_ptr<Bytes> GtkApp::take_raw_answer(const std::string& id) {
  std::lock_guard<std::mutex> lock(raw_mutex_);
  auto it = raw_answers_.find(id);
  if (it == raw_answers_.end() || id.empty()) return nullptr;
  auto bytes = std::move(it->second.second);
  raw_answers_.erase(it);
  return bytes;
}

void GtkApp::serve_scheme(WebKitURISchemeRequest* request) {
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  std::string path = app_scheme_path(uri).value_or(std::string());
  constexpr std::string_view kRawPrefix = "/__kelvanto_raw/";
  if (path.starts_with(kRawPrefix)) {
    std::shared_ptr<Bytes> raw = take_raw_answer(path.substr(kRawPrefix.size()));
    if (!raw) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such answer");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // WebKit lets the body go on the main loop, once the page has read it.
    struct Held {
      GtkApp* app;
      Bytes bytes;
    };
    auto* held = new Held{this, std::move(*raw)};
    GBytes* bytes = g_bytes_new_with_free_func(held->bytes.data(), held->bytes.size(), [](gpointer p) {
      std::unique_ptr<Held> held(static_cast<Held*>(p));
      held->app->let_go(std::move(held->bytes));
    }, held);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(response, "application/octet-stream");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
    return;
  }
  std::string range;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* value = soup_message_headers_get_one(headers, "Range")) range = value;
  }
  g_object_ref(request);
  // Decompressing a large file must not hold up the window: the blocking pool serves it.
  (void)runtime().spawn_blocking([this, request, uri = std::move(uri), range = std::move(range)] {
    RangedResponse ranged = answer_app_scheme(config(), uri, range);
    post_main([request, ranged = std::move(ranged)]() mutable {
      auto& r = ranged.response;
      auto* body = new Bytes(std::move(r.body));
      GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                                 [](gpointer p) { delete static_cast<Bytes*>(p); }, body);
      GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
      WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(bytes)));
      webkit_uri_scheme_response_set_status(response, guint(r.status), reason_phrase(r.status));
      if (!r.content_type.empty()) webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
      SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      // Pages read the type from the headers too (fetch), not only from the response's type.
      if (!r.content_type.empty()) soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
      soup_message_headers_append(headers, "Accept-Ranges", "bytes");
      if (!ranged.content_range.empty()) {
        soup_message_headers_append(headers, "Content-Range", ranged.content_range.c_str());
      }
      webkit_uri_scheme_response_set_http_headers(response, headers);
      webkit_uri_scheme_request_finish_with_response(request, response);
      g_object_unref(response);
      g_object_unref(stream);
      g_bytes_unref(bytes);
      g_object_unref(request);
    });
  });
}

// ---- The page bridge ---------------------------------------------------------------------------

void GtkApp::handle_message(Surface* s, JSCValue* message, WebKitScriptMessageReply* reply) {
  // The page sent the calls on its socket before this message; they are taken first.
  if (s->calls && !s->copying) s->calls->drain();
  if (s->copying) {
    // A call before it is still being copied: this one waits its turn.
    g_object_ref(message);
    webkit_script_message_reply_ref(reply);
    s->held.emplace_back([this, s, message, reply] {
      handle_message(s, message, reply);
      g_object_unref(message);
      webkit_script_message_reply_unref(reply);
    });
    return;
  }
  JSCContext* context = jsc_value_get_context(message);
  if (!jsc_value_is_object(message)) {
    webkit_script_message_reply_return_error_message(reply, "\"invalid bridge message\"");
    return;
  }
  bool has_cmd = false, has_nonce = false, has_args = false, has_raw = false;
  TextReader text_property;
  std::string cmd = text_property(message, "cmd", &has_cmd);
  std::string nonce = text_property(message, "nonce", &has_nonce);
  std::string args = text_property(message, "args", &has_args);
  std::string raw = text_property(message, "raw", &has_raw);
  if (!has_cmd || text_property.malformed()) {
    webkit_script_message_reply_return_error_message(reply, "\"invalid bridge message\"");
    return;
  }
  if (args.size() > kMaxArgumentText || raw.size() > kMaxByteText) {
    webkit_script_message_reply_return_error_message(reply, kTooLargeMessage);
    return;
  }

  InvokeCall call;
  call.name = cmd;
  if (has_raw) {
    gsize length = 0;
    guchar* decoded = g_base64_decode(raw.c_str(), &length);
    call.body = Bytes(decoded, decoded + length);
    g_free(decoded);
    if (length > kMaxByteArgument) {
      webkit_script_message_reply_return_error_message(reply, kTooLargeMessage);
      return;
    }
  } else {
    call.body = has_args ? args : std::string("{}");
  }
  // The label is this view's own; the page cannot name it. Only the prelude, which runs in the
  // app origin's top frame alone, knows the nonce: anything else is an unknown frame.
  bool trusted = has_nonce && s->has_bridge && constant_time_equal(nonce, s->nonce);
  std::optional<std::pair<std::string, RegionClaim>> claimed;
  if (JSCValue* bin = jsc_value_object_get_property(message, "bin")) {
    bool too_large = false;
    const std::size_t raw_bytes = has_raw ? std::get<Bytes>(call.body).size() : 0;
    if (!take_byte_args(s, trusted, bin, text_property, call.byte_args, claimed, kMaxByteText - raw.size(),
                        kMaxByteArgument - raw_bytes, too_large)) {
      g_object_unref(bin);
      webkit_script_message_reply_return_error_message(reply, too_large ? kTooLargeMessage : "\"invalid bridge message\"");
      return;
    }
    g_object_unref(bin);
  }
  const char* uri = s->view ? webkit_web_view_get_uri(s->view) : nullptr;
  call.caller = Caller{s->label, s->label, trusted && uri ? origin_of(uri) : std::string(), trusted};

  std::shared_ptr<PageSink> sink;
  if (s->carrier_ready && trusted && s->view) {
    sink = std::make_shared<PageSink>(*this, s->view, s->nonce);
    call.raw_sink = sink;
  }

  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  call.reply = reply_on_main([this, reply, context, sink](Answer answer) {
    send_answer(*this, reply, context, std::move(answer), sink.get());
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  });
  if (claimed) {
    route_claimed(s, std::move(call), std::move(claimed->first), claimed->second);
  } else {
    route_invoke(std::move(call));
  }
}

namespace {

// The claim's bytes are out of the region: the carrier may write the next call's there now, not
// only once this call is answered (a save's dialog, a long command). Calls that found the region
// taken wait for this in the page, never falling back to base64, which is decoded on the main loop.
void region_copied(Surface* s, const RegionClaim& claim) {
  if (!s->view || !s->region.holds(claim)) return;
  webkit_web_view_send_message_to_page(s->view, webkit_user_message_new(kPageRegionFree, g_variant_new_uint64(claim.lease())),
                                       nullptr, nullptr, nullptr);
}

}  // namespace

void GtkApp::route_claimed(Surface* s, InvokeCall call, std::string key, const RegionClaim& claim) {
  if (claim.length() <= kPageRegionInline) {
    call.byte_args.emplace_back(std::move(key), claim.copy());
    // A call answered at once (an export's slice) gives the region back with its answer; a
    // message per slice beside it costs the export a fifth of its speed. Only a call still
    // unanswered (a dialog, a job) says now that its bytes are out.
    Reply reply = call.reply;
    route_invoke(std::move(call));
    if (!reply.answered()) region_copied(s, claim);
    return;
  }
  s->copying = true;
  (void)runtime().spawn_blocking([this, s, call = std::move(call), key = std::move(key), claim]() mutable {
    call.byte_args.emplace_back(std::move(key), claim.copy());
    post_main([this, s, call = std::move(call), claim]() mutable {
      region_copied(s, claim);
      // Commands are taken on the main loop, as always: a synchronous one runs there, and
      // none that takes large bytes is synchronous. What is left of the bytes is let go on a
      // thread: giving back hundreds of MiB takes longer than the loop may wait.
      route_invoke(std::move(call));
      // route_invoke binds the call by reference and leaves in it the bytes no command took.
      // NOLINTNEXTLINE(bugprone-use-after-move)
      if (!call.byte_args.empty()) runtime().spawn([left = std::move(call.byte_args)]() mutable { for (auto& [name, b] : left) release_bytes(b); });
      copied(s);
    });
  });
}

void GtkApp::copied(Surface* s) {
  s->copying = false;
  while (!s->copying && !s->held.empty()) {
    auto next = std::move(s->held.front());
    s->held.pop_front();
    next();
  }
  if (!s->copying && s->calls) s->calls->resume();
}

Reply GtkApp::reply_on_main(std::function<void(Answer)> deliver) {
  return Reply([this, deliver = std::move(deliver)](Answer answer) {
    if (on_main_thread()) {
      deliver(std::move(answer));
    } else {
      post_main([deliver, answer = std::move(answer)]() mutable { deliver(std::move(answer)); });
    }
  });
}

// ---- Window commands ----------------------------------------------------------------------

bool GtkApp::window_command(InvokeCall& call, const Json& args) {
  if (!call.name.starts_with("plugin:window|")) return false;
  std::string op = call.name.substr(std::string_view("plugin:window|").size());
  std::string label = call.caller.window_label;
  if (args.is_object()) {
    if (auto it = args.find("label"); it != args.end() && it->is_string()) label = it->get<std::string>();
  }
  Surface* s = surface(label);
  if (!s) {
    call.reply(Answer::error_text("window not found"));
    return true;
  }
  GtkWindow* w = GTK_WINDOW(s->window);
  GdkWindow* gdk = gtk_widget_get_window(s->window);
  GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
  int scale = gtk_widget_get_scale_factor(s->window);
  auto reply = [&](const Json& value) { call.reply(Answer::value(json::compact(value))); };
  auto size = [&](int width, int height) { reply(Json{{"width", width * scale}, {"height", height * scale}}); };

  if (op == "show") {
    gtk_widget_show(s->window);
    reply(nullptr);
  } else if (op == "hide") {
    gtk_widget_hide(s->window);
    reply(nullptr);
  } else if (op == "set_focus") {
    gtk_window_present(w);
    reply(nullptr);
  } else if (op == "unminimize") {
    gtk_window_deiconify(w);
    reply(nullptr);
  } else if (op == "is_visible") {
    reply(bool(gtk_widget_get_visible(s->window)));
  } else if (op == "is_focused") {
    reply(bool(gtk_window_is_active(w)));
  } else if (op == "is_minimized") {
    reply(bool(state & GDK_WINDOW_STATE_ICONIFIED));
  } else if (op == "is_maximized") {
    reply(bool(gtk_window_is_maximized(w)));
  } else if (op == "is_fullscreen") {
    reply(bool(state & GDK_WINDOW_STATE_FULLSCREEN));
  } else if (op == "is_decorated") {
    reply(bool(gtk_window_get_decorated(w)));
  } else if (op == "is_resizable") {
    reply(bool(gtk_window_get_resizable(w)));
  } else if (op == "title") {
    const char* title = gtk_window_get_title(w);
    reply(title ? title : "");
  } else if (op == "scale_factor") {
    reply(double(scale));
  } else if (op == "inner_size") {
    size(gtk_widget_get_allocated_width(GTK_WIDGET(s->view)), gtk_widget_get_allocated_height(GTK_WIDGET(s->view)));
  } else if (op == "outer_size") {
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    size(width, height);
  } else if (op == "outer_position" || op == "inner_position") {
    int x = 0, y = 0;
    gtk_window_get_position(w, &x, &y);
    reply(Json{{"x", x * scale}, {"y", y * scale}});
  } else {
    return false;
  }
  return true;
}

// ---- Automation and the start-up probe ------------------------------------------------------

WebKitWebView* GtkApp::automation_view(WebKitAutomationSession* session) {
  // The session's first browsing context is the program's first window; later ones are new
  // windows of the app origin, so a test can drive a page that is not the main one.
  if (!g_object_get_data(G_OBJECT(session), "kelvanto-first-given")) {
    if (Surface* first = first_surface()) {
      g_object_set_data(G_OBJECT(session), "kelvanto-first-given", GINT_TO_POINTER(1));
      return first->view;
    }
  }
  WindowSpec spec;
  spec.label = "automation-" + std::to_string(++automation_windows_);
  spec.url = "index.html";
  spec.title = spec.label;
  auto s = build_surface(std::move(spec));
  return s ? (*s)->view : nullptr;
}

void GtkApp::probe_first_render(Surface* s) {
  if (s->sequence != 0 || !s->view) return;
  probe_ = false;
  // Two animation frames after the load: the first frame of the page has been painted.
  static const char kAfterPaint[] =
      "await new Promise(function(r){requestAnimationFrame(function(){requestAnimationFrame(r);});});return 1;";
  webkit_web_view_call_async_javascript_function(
      s->view, kAfterPaint, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (value) g_object_unref(value);
        startup_mark("first render");
        std::cout << "kelvanto:first-render" << std::endl;
        static_cast<GtkApp*>(data)->exit(0);
      },
      this);
}

// ---- Entry -------------------------------------------------------------------------------------

int run(Builder builder) {
  // A second start hands over before any window system work: it needs no display.
  static std::atomic<GtkApp*> running{nullptr};
  std::unique_ptr<SingleInstance> instance;
  auto on_second = [](std::vector<std::string> args, std::string cwd) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* handover = static_cast<std::pair<std::vector<std::string>, std::string>*>(data);
          if (GtkApp* app = running.load()) {
            app->builder().plugins.on_second_instance(*app, handover->first, handover->second);
          }
          return G_SOURCE_REMOVE;
        },
        new std::pair<std::vector<std::string>, std::string>(std::move(args), std::move(cwd)),
        [](gpointer data) { delete static_cast<std::pair<std::vector<std::string>, std::string>*>(data); });
  };
  startup_mark("instance lock");
  if (auto code = acquire_or_hand_over(builder, on_second, instance)) return *code;
  startup_mark("instance lock taken");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::cerr << "error while building the Kelvanto desktop app: cannot open the display" << std::endl;
    return 101;
  }
  startup_mark("gtk init");
  paint_on_cpu_without_gpu();
  GtkApp app(std::move(builder));
  startup_mark("web context");
  running = &app;
  int code = app.run_loop();
  running = nullptr;
  return code;
}

}  // namespace kel::fw::gtk
