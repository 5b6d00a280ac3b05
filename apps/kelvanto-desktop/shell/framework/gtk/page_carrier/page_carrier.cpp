// Runs inside the page's web process: carries large raw answers from the program to the page
// without WebKit's custom-scheme loader, which hands a body over in small pieces. The program
// sends a stream (an id, the exact length, the view's bridge key and the read end of a socket);
// a thread here reads the bytes straight into an ArrayBuffer, and the bridge prelude takes it
// with the id and the key. Every check of the bytes stays in the program's command: this only
// moves them. Loaded only by the app's web context, so remote windows never have it.
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace {

constexpr char kGlobal[] = "__KELVANTO_CARRIER__";
constexpr char kAppPrefix[] = "kelvanto://localhost/";
constexpr char kStreamMessage[] = "kelvanto-stream";
constexpr char kDropMessage[] = "kelvanto-stream-drop";
constexpr char kReadyMessage[] = "kelvanto-carrier-ready";

bool same_text(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

struct Stream {
  std::string key;
  JSCValue* buffer = nullptr;  // the ArrayBuffer being filled; main thread only
  std::uint8_t* data = nullptr;
  std::uint64_t length = 0;
  int fd = -1;
  std::atomic<bool> done{false};
  bool ok = false;
  JSCValue* resolve = nullptr;  // a take waiting for the end
  JSCValue* reject = nullptr;

  ~Stream() {
    if (buffer) g_object_unref(buffer);
    if (resolve) g_object_unref(resolve);
    if (reject) g_object_unref(reject);
  }
};

using StreamPtr = std::shared_ptr<Stream>;

struct Carrier {
  WebKitWebPage* page = nullptr;
  JSCContext* context = nullptr;  // the main frame's, of its current document
  std::map<std::string, StreamPtr> streams;
  ~Carrier() {
    streams.clear();
    if (context) g_object_unref(context);
  }
};

void settle(const StreamPtr& s) {
  JSCValue* resolve = s->resolve;
  JSCValue* reject = s->reject;
  s->resolve = s->reject = nullptr;
  if (!resolve) return;
  JSCValue* result = s->ok ? jsc_value_function_call(resolve, JSC_TYPE_VALUE, s->buffer, G_TYPE_NONE)
                           : jsc_value_function_call(reject, G_TYPE_STRING, "the answer could not be read", G_TYPE_NONE);
  if (result) g_object_unref(result);
  g_object_unref(resolve);
  g_object_unref(reject);
}

Carrier* carrier_of(WebKitWebPage* page) { return static_cast<Carrier*>(g_object_get_data(G_OBJECT(page), "kelvanto-carrier")); }

// The end of one stream's filling, sent back to the main thread. Whatever it holds is let go
// there: the buffer belongs to the page's JavaScript.
struct Filled {
  GWeakRef page;
  std::string id;
  StreamPtr stream;
  Filled(WebKitWebPage* p, std::string i, StreamPtr s) : id(std::move(i)), stream(std::move(s)) { g_weak_ref_init(&page, p); }
  ~Filled() { g_weak_ref_clear(&page); }
};

gboolean filled_cb(gpointer data) {
  std::unique_ptr<Filled> filled(static_cast<Filled*>(data));
  auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&filled->page));
  if (!page) return G_SOURCE_REMOVE;
  Carrier* carrier = carrier_of(page);
  g_object_unref(page);
  StreamPtr& s = filled->stream;
  auto it = carrier ? carrier->streams.find(filled->id) : decltype(carrier->streams)::iterator();
  // Dropped meanwhile (a refused answer, a new document): nobody waits for it.
  if (!carrier || it == carrier->streams.end() || it->second != s) return G_SOURCE_REMOVE;
  if (s->resolve) {
    carrier->streams.erase(it);
    settle(s);
  }
  return G_SOURCE_REMOVE;
}

gpointer fill_thread(gpointer data) {
  auto* filled = static_cast<Filled*>(data);
  Stream& s = *filled->stream;
  std::uint64_t at = 0;
  while (at < s.length) {
    ssize_t n = recv(s.fd, s.data + at, std::size_t(std::min<std::uint64_t>(s.length - at, 1 << 22)), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += std::uint64_t(n);
  }
  close(s.fd);
  s.fd = -1;
  s.ok = at == s.length;
  s.done = true;
  g_main_context_invoke(nullptr, filled_cb, filled);
  return nullptr;
}

// A stream from the program: one reply-less message with the socket's read end.
gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  Carrier* carrier = carrier_of(page);
  if (!carrier) return FALSE;
  const char* name = webkit_user_message_get_name(message);
  GVariant* params = webkit_user_message_get_parameters(message);
  if (g_strcmp0(name, kDropMessage) == 0 && params && g_variant_is_of_type(params, G_VARIANT_TYPE_STRING)) {
    carrier->streams.erase(g_variant_get_string(params, nullptr));
    return TRUE;
  }
  if (g_strcmp0(name, kStreamMessage) != 0) return FALSE;
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(sts)")) || !fds || g_unix_fd_list_get_length(fds) != 1) {
    return TRUE;
  }
  const char* id = nullptr;
  const char* key = nullptr;
  guint64 length = 0;
  g_variant_get(params, "(&st&s)", &id, &length, &key);
  int fd = g_unix_fd_list_get(fds, 0, nullptr);
  if (fd < 0) return TRUE;
  JSCContext* context = carrier->context;
  JSCValue* buffer = nullptr;
  if (context) {
    JSCValue* constructor = jsc_context_get_value(context, "ArrayBuffer");
    buffer = jsc_value_constructor_call(constructor, G_TYPE_DOUBLE, double(length), G_TYPE_NONE);
    g_object_unref(constructor);
    if (jsc_context_get_exception(context)) {
      jsc_context_clear_exception(context);
      if (buffer) g_object_unref(buffer);
      buffer = nullptr;
    }
  }
  if (!buffer || !jsc_value_is_array_buffer(buffer)) {
    // Closing the socket tells the program at once that the bytes cannot be taken.
    if (buffer) g_object_unref(buffer);
    close(fd);
    return TRUE;
  }
  auto stream = std::make_shared<Stream>();
  stream->key = key;
  stream->buffer = buffer;
  stream->length = length;
  stream->fd = fd;
  stream->data = static_cast<std::uint8_t*>(jsc_value_array_buffer_get_data(buffer, nullptr));
  // The buffer is fresh memory: with small pages, faulting it in costs more than the copy.
  const auto huge = std::uintptr_t(2) << 20;
  auto from = (reinterpret_cast<std::uintptr_t>(stream->data) + huge - 1) & ~(huge - 1);
  auto to = (reinterpret_cast<std::uintptr_t>(stream->data) + length) & ~(huge - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  carrier->streams[id] = stream;
  g_thread_unref(g_thread_new("kelvanto-carrier", fill_thread, new Filled(page, id, stream)));
  return TRUE;
}

// (id, key, resolve, reject): the prelude's take. Answers once the bytes are all in.
void take(JSCValue* id_value, JSCValue* key_value, JSCValue* resolve, JSCValue* reject, gpointer data) {
  auto* carrier = static_cast<Carrier*>(data);
  if (!jsc_value_is_function(resolve) || !jsc_value_is_function(reject)) return;
  const char* uri = webkit_web_page_get_uri(carrier->page);
  char* id = jsc_value_to_string(id_value);
  char* key = jsc_value_to_string(key_value);
  auto it = carrier->streams.find(id ? id : "");
  bool known = uri && g_str_has_prefix(uri, kAppPrefix) && it != carrier->streams.end() && key &&
               same_text(it->second->key, key) && !it->second->resolve;
  g_free(id);
  g_free(key);
  if (!known) {
    JSCValue* result = jsc_value_function_call(reject, G_TYPE_STRING, "the answer could not be read", G_TYPE_NONE);
    if (result) g_object_unref(result);
    return;
  }
  StreamPtr s = it->second;
  s->resolve = JSC_VALUE(g_object_ref(resolve));
  s->reject = JSC_VALUE(g_object_ref(reject));
  if (s->done) {
    carrier->streams.erase(it);
    settle(s);
  }
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  Carrier* carrier = carrier_of(page);
  if (!carrier || !webkit_frame_is_main_frame(frame)) return;
  // A new document: what the previous one did not take is gone with it.
  carrier->streams.clear();
  if (carrier->context) g_object_unref(carrier->context);
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  carrier->context = JSC_CONTEXT(g_object_ref(context));
  JSCValue* function = jsc_value_new_function(context, kGlobal, G_CALLBACK(take), carrier, nullptr, G_TYPE_NONE, 4,
                                              JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  // Configurable, so the prelude can take it away before any page script runs.
  JSCValue* global = jsc_context_get_global_object(context);
  jsc_value_object_define_property_data(global, kGlobal, JSC_VALUE_PROPERTY_CONFIGURABLE, function);
  g_object_unref(global);
  g_object_unref(function);
  g_object_unref(context);
  // The program streams to this view only once it knows the carrier is here.
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(kReadyMessage, nullptr), nullptr, nullptr, nullptr);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  auto* carrier = new Carrier;
  carrier->page = page;
  g_object_set_data_full(G_OBJECT(page), "kelvanto-carrier", carrier, [](gpointer p) { delete static_cast<Carrier*>(p); });
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared), nullptr);
}
