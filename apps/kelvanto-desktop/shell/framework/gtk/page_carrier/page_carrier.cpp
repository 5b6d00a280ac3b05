// Runs inside the page's web process: carries large raw answers from the program to the page
// without WebKit's custom-scheme loader, which hands a body over in small pieces. The program
// sends a stream (an id, the exact length, the view's bridge key and the read end of a socket);
// a thread here reads the bytes straight into an ArrayBuffer, and the bridge prelude takes it
// with the id and the key. Every check of the bytes stays in the program's command: this only
// moves them. It also carries byte arguments the other way: the prelude hands a slice to
// `put`, which copies it into a sealed memfd shared with the program (page_region.hpp), and
// the call names the region instead of carrying base64. A call that finds the region taken
// waits for it (`free`): the program frees it as soon as it has copied the bytes out. The bridge's calls go to the
// program over a socket of this module's (page_channel.hpp) rather than as script messages.
// Loaded only by the app's web context, so remote windows never have it.
#include <dlfcn.h>
#include <glib-unix.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../src/page_channel.hpp"
#include "../src/page_region.hpp"

namespace {

using kel::fw::gtk::CarrierRegion;
using kel::fw::gtk::ChannelFrame;
using kel::fw::gtk::ChannelKind;
using kel::fw::gtk::channel_receive;
using kel::fw::gtk::encode_channel_frame;
using kel::fw::gtk::kPageRegionFree;
using kel::fw::gtk::kPageRegionMessage;

constexpr char kGlobal[] = "__KELVANTO_CARRIER__";
constexpr char kAppPrefix[] = "kelvanto://localhost/";
constexpr char kStreamMessage[] = "kelvanto-stream";
constexpr char kDropMessage[] = "kelvanto-stream-drop";
constexpr char kReadyMessage[] = "kelvanto-carrier-ready";
constexpr char kSlotGlobal[] = "__KELVANTO_CARRIER_SLOT__";

// The core library's constant-time compare would bring libcurl and ICU into the web process
// with it; this module links only WebKit.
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

// A call waiting on the call socket for its answer.
struct Waiting {
  JSCValue* resolve = nullptr;
  JSCValue* reject = nullptr;
  Waiting(JSCValue* y, JSCValue* n) : resolve(JSC_VALUE(g_object_ref(y))), reject(JSC_VALUE(g_object_ref(n))) {}
  Waiting(Waiting&& o) noexcept : resolve(std::exchange(o.resolve, nullptr)), reject(std::exchange(o.reject, nullptr)) {}
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;
  Waiting& operator=(Waiting&&) = delete;
  ~Waiting() {
    if (resolve) g_object_unref(resolve);
    if (reject) g_object_unref(reject);
  }
};

// The slice region, shared with the call socket beside it: once per view, and again for a new
// document when a call of the old one kept the region.
struct Region {
  CarrierRegion slices;
  bool asked = false;     // sent to the program
  bool answered = false;  // the program said whether it mapped it
  bool shared = false;    // the program mapped it
  // Functions of the prelude waiting for the region to take bytes: it was taken, or not yet
  // shared. Each is called once, in order, when that may have changed.
  std::vector<JSCValue*> free_waiters;
  // The call socket, once the program took the other end. Its outbox holds the frames the
  // socket has not taken yet: the page's thread never waits for the program, whose main loop
  // may be busy with a long command.
  kel::fw::gtk::ChannelEnd line{kel::fw::gtk::kChannelMaxAnswer};
  guint watch = 0;
  guint out_watch = 0;
  // Script messages waiting for the outbox to be sent: they must reach the program after it.
  std::vector<JSCValue*> flushed;
  std::uint32_t next_call = 0;
  std::map<std::uint32_t, Waiting> waiting;
  // Calls answered with a stream whose bytes have not been announced yet: the announcement
  // comes through WebKit, which may hand it over after the answer.
  std::map<std::string, Waiting> early;

  void close_calls() {
    if (watch) g_source_remove(watch);
    watch = 0;
    if (out_watch) g_source_remove(out_watch);
    out_watch = 0;
    line.close();
  }
  void forget_flushed() {
    for (JSCValue* f : flushed) g_object_unref(f);
    flushed.clear();
    for (JSCValue* f : free_waiters) g_object_unref(f);
    free_waiters.clear();
  }
  // Whether a call's bytes must wait before `put`: the region is another call's, or the program
  // has not yet said whether it mapped it.
  bool must_wait() const { return (asked && !answered) || (shared && slices.busy()); }
  ~Region() {
    forget_flushed();
    close_calls();
  }
};

struct Carrier {
  WebKitWebPage* page = nullptr;
  JSCContext* context = nullptr;  // the main frame's, of its current document
  std::map<std::string, StreamPtr> streams;
  Region region;
  std::uint64_t large_since_collected = 0;  // bytes of large buffers made since the last collection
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
  kel::fw::gtk::advise_huge_pages(s.data, s.length);
  std::optional<kel::fw::gtk::PopulateAhead> populate(std::in_place, s.data, s.length);
  while (at < s.length) {
    ssize_t n = recv(s.fd, s.data + at, std::size_t(std::min<std::uint64_t>(s.length - at, 1 << 22)), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += std::uint64_t(n);
    populate->written(at);
  }
  // The buffer may be let go once this thread is done: no helper may outlive it.
  populate.reset();
  close(s.fd);
  s.fd = -1;
  s.ok = at == s.length;
  s.done = true;
  g_main_context_invoke(nullptr, filled_cb, filled);
  return nullptr;
}

void settle_call(Waiting& w, const ChannelFrame& frame);

// Buffers from this size on are read into only after the page's garbage is collected.
constexpr std::uint64_t kCollectFor = std::uint64_t(64) << 20;

// The page's earlier large buffers are usually garbage by the time it reads the next, but the
// collector lets several pile up (four 512 MiB reads left 2.2 GiB in the web process), and each
// new buffer is then fresh memory, which is slow to find. A full collection first frees them,
// and the new buffer reuses their memory. Only the engine's debugging entry point collects at
// once; the public one merely asks for a collection soon, and stands in where the other is gone.
void collect_garbage(WebKitWebPage* page) {
  using Collect = void (*)(JSContextRef);
  static const auto now = reinterpret_cast<Collect>(dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging"));
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSGlobalContextRef global = webkit_frame_get_javascript_global_context(webkit_web_page_get_main_frame(page));
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!global) return;
  if (now) now(global);
  else JSGarbageCollect(global);
}

// The call answered with stream `id` before the stream was announced, now that it is (`ok`) or
// cannot be taken.
void settle_early(Carrier* carrier, const char* id, bool ok) {
  auto it = carrier->region.early.find(id);
  if (it == carrier->region.early.end()) return;
  Waiting w = std::move(it->second);
  carrier->region.early.erase(it);
  settle_call(w, ok ? ChannelFrame{0, ChannelKind::Stream, id} : ChannelFrame{0, ChannelKind::Reject, "\"the answer could not be read\""});
}

// Calls each waiting function once and lets it go; ones a call adds meanwhile wait for the next time.
void call_each(std::vector<JSCValue*>& functions) {
  auto waiting = std::move(functions);
  functions.clear();
  for (JSCValue* f : waiting) {
    JSCValue* result = jsc_value_function_call(f, G_TYPE_NONE);
    if (result) g_object_unref(result);
    g_object_unref(f);
  }
}

// The region may take bytes now (or will never: not shared): the calls waiting for it try again.
// The first of them takes it, and the rest wait anew.
void tell_free(Region& r) { call_each(r.free_waiters); }

// A stream from the program: one reply-less message with the socket's read end. Or the program
// has copied a call's bytes out of the slice region.
gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  Carrier* carrier = carrier_of(page);
  if (!carrier) return FALSE;
  const char* name = webkit_user_message_get_name(message);
  GVariant* params = webkit_user_message_get_parameters(message);
  if (g_strcmp0(name, kPageRegionFree) == 0) {
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE_UINT64) &&
        carrier->region.slices.release(g_variant_get_uint64(params))) {
      tell_free(carrier->region);
    }
    return TRUE;
  }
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
  if (fd < 0) {
    settle_early(carrier, id, false);
    return TRUE;
  }
  JSCContext* context = carrier->context;
  JSCValue* buffer = nullptr;
  if (context) {
    // Only once large buffers were handed out since: the first read has nothing to free.
    if (length >= kCollectFor && carrier->large_since_collected >= kCollectFor) {
      collect_garbage(page);
      carrier->large_since_collected = 0;
    }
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
    settle_early(carrier, id, false);
    return TRUE;
  }
  if (length >= kCollectFor) carrier->large_since_collected += length;
  auto stream = std::make_shared<Stream>();
  stream->key = key;
  stream->buffer = buffer;
  stream->length = length;
  stream->fd = fd;
  stream->data = static_cast<std::uint8_t*>(jsc_value_array_buffer_get_data(buffer, nullptr));
  carrier->streams[id] = stream;
  g_thread_unref(g_thread_new("kelvanto-carrier", fill_thread, new Filled(page, id, stream)));
  settle_early(carrier, id, true);
  return TRUE;
}

bool app_page(Carrier* carrier) {
  const char* uri = webkit_web_page_get_uri(carrier->page);
  return uri && g_str_has_prefix(uri, kAppPrefix);
}

// (id, key, resolve, reject): the prelude's take. Answers once the bytes are all in.
void take(JSCValue* id_value, JSCValue* key_value, JSCValue* resolve, JSCValue* reject, gpointer data) {
  auto* carrier = static_cast<Carrier*>(data);
  if (!jsc_value_is_function(resolve) || !jsc_value_is_function(reject)) return;
  char* id = jsc_value_to_string(id_value);
  char* key = jsc_value_to_string(key_value);
  auto it = carrier->streams.find(id ? id : "");
  bool known = app_page(carrier) && it != carrier->streams.end() && key &&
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

gboolean calls_readable(gint fd, GIOCondition condition, gpointer data);

void region_shared_cb(GObject* source, GAsyncResult* result, gpointer) {
  auto* page = WEBKIT_WEB_PAGE(source);
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(page, result, nullptr);
  GVariant* params = reply ? webkit_user_message_get_parameters(reply) : nullptr;
  gboolean shared = FALSE, calls = FALSE;
  if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(bb)"))) g_variant_get(params, "(bb)", &shared, &calls);
  if (reply) g_object_unref(reply);
  Carrier* carrier = carrier_of(page);
  if (!carrier) return;
  Region& r = carrier->region;
  r.answered = true;
  r.shared = shared;
  if (shared && calls && r.line.fd >= 0) {
    r.watch = g_unix_fd_add(r.line.fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), calls_readable, carrier);
  } else {
    r.close_calls();
  }
  tell_free(r);
}

// (key): from the prelude, once per document; the first shares the region with the program,
// which maps it only with the view's key.
void share(JSCValue* key_value, gpointer data) {
  auto* carrier = static_cast<Carrier*>(data);
  Region& r = carrier->region;
  if (r.asked || !app_page(carrier) || !jsc_value_is_string(key_value)) return;
  r.asked = true;
  int fd = r.slices.create();
  if (fd < 0) {
    r.answered = true;
    return;
  }
  // The call socket goes along; without one, calls keep to script messages.
  int pair[2] = {-1, -1};
  int sent[2] = {fd, -1};
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
    r.line.fd = pair[0];
    sent[1] = pair[1];
  }
  char* key = jsc_value_to_string(key_value);
  GUnixFDList* fds = g_unix_fd_list_new_from_array(sent, sent[1] >= 0 ? 2 : 1);
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(kPageRegionMessage, g_variant_new_string(key), fds);
  g_object_unref(fds);
  g_free(key);
  webkit_web_page_send_message_to_view(carrier->page, message, nullptr, region_shared_cb, nullptr);
}

JSCValue* number(JSCContext* context, std::uint64_t value) { return jsc_value_new_number(context, double(value)); }

// (typed array): copies it into the region and answers {offset, length, lease} for the script
// message, or null (there is no region: base64 then; one in use is waited for with `free`
// first). Bytes the region cannot hold answer false: they are larger than any call may carry,
// and the call is refused.
JSCValue* put(JSCValue* bytes, gpointer data) {
  auto* carrier = static_cast<Carrier*>(data);
  Region& r = carrier->region;
  JSCContext* context = jsc_value_get_context(bytes);
  gsize length = 0;
  const void* source = jsc_value_is_typed_array(bytes) ? jsc_value_typed_array_get_data(bytes, &length) : nullptr;
  if (source && length > kel::fw::gtk::kPageRegionSize - kel::fw::gtk::kPageRegionHeader) {
    return jsc_value_new_boolean(context, FALSE);
  }
  auto slice = r.shared && app_page(carrier) ? r.slices.put(source, length) : std::nullopt;
  if (!slice) return jsc_value_new_null(context);
  JSCValue* named = jsc_value_new_object(context, nullptr, nullptr);
  const std::pair<const char*, std::uint64_t> members[] = {
      {"offset", slice->offset}, {"length", slice->length}, {"lease", slice->lease}};
  for (auto [name, value] : members) {
    JSCValue* v = number(context, value);
    jsc_value_object_set_property(named, name, v);
    g_object_unref(v);
  }
  return named;
}

// (lease): the call under that lease has its answer; if it still owned the region (the program
// did not say its bytes were out: a refused call), the next may take it.
void release(JSCValue* lease, gpointer data) {
  Region& r = static_cast<Carrier*>(data)->region;
  if (!jsc_value_is_number(lease)) return;
  const double d = jsc_value_to_double(lease);
  if (d >= 0 && d <= 9007199254740992.0 && r.slices.release(std::uint64_t(d))) tell_free(r);
}

// (function): true when a call's bytes may go to `put` now (the region is free, or there is
// none and they go as base64); else false, and the function is called once that may have
// changed. The prelude's calls wait in order behind it.
gboolean free_now(JSCValue* then, gpointer data) {
  auto* carrier = static_cast<Carrier*>(data);
  Region& r = carrier->region;
  if (!app_page(carrier) || !r.must_wait() || !jsc_value_is_function(then)) return TRUE;
  r.free_waiters.push_back(JSC_VALUE(g_object_ref(then)));
  return FALSE;
}

void settle_call(Waiting& w, const ChannelFrame& frame) {
  JSCContext* context = jsc_value_get_context(w.resolve);
  JSCValue* result = nullptr;
  if (frame.kind == ChannelKind::Value) {
    result = jsc_value_function_call(w.resolve, G_TYPE_STRING, frame.payload.c_str(), G_TYPE_NONE);
  } else if (frame.kind == ChannelKind::Raw || frame.kind == ChannelKind::Stream) {
    JSCValue* named = jsc_value_new_object(context, nullptr, nullptr);
    JSCValue* id = jsc_value_new_string(context, frame.payload.c_str());
    jsc_value_object_set_property(named, frame.kind == ChannelKind::Raw ? "kelvantoRaw" : "kelvantoStream", id);
    g_object_unref(id);
    result = jsc_value_function_call(w.resolve, JSC_TYPE_VALUE, named, G_TYPE_NONE);
    g_object_unref(named);
  } else {
    result = jsc_value_function_call(w.reject, G_TYPE_STRING, frame.payload.c_str(), G_TYPE_NONE);
  }
  if (result) g_object_unref(result);
}

// The outbox is empty, or the socket is gone: the script messages held back may go.
void tell_flushed(Region& r) { call_each(r.flushed); }

// The call socket is lost: it is not used again, and every call still waiting on it fails.
void lose_calls(Region& r) {
  r.close_calls();
  auto waiting = std::move(r.waiting);
  r.waiting.clear();
  auto early = std::move(r.early);
  r.early.clear();
  ChannelFrame lost{0, ChannelKind::Reject, "\"the answer could not be read\""};
  for (auto& [id, w] : waiting) settle_call(w, lost);
  for (auto& [id, w] : early) settle_call(w, lost);
  tell_flushed(r);
}

// Sends what the socket takes now of the outbox; false once the socket has failed.
bool flush_calls(Region& r) {
  while (r.line.out_at < r.line.outbox.size()) {
    ssize_t n = send(r.line.fd, r.line.outbox.data() + r.line.out_at, r.line.outbox.size() - r.line.out_at, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) return false;
    r.line.out_at += std::size_t(n);
  }
  if (r.line.out_at == r.line.outbox.size() || r.line.out_at > kel::fw::gtk::kChannelMaxPayload) {
    r.line.outbox.erase(0, r.line.out_at);
    r.line.out_at = 0;
  }
  return true;
}

gboolean calls_writable(gint, GIOCondition, gpointer data) {
  Region& r = static_cast<Carrier*>(data)->region;
  if (flush_calls(r) && !r.line.outbox.empty()) return G_SOURCE_CONTINUE;
  r.out_watch = 0;
  if (!r.line.outbox.empty()) {
    lose_calls(r);
  } else {
    tell_flushed(r);
  }
  return G_SOURCE_REMOVE;
}

// The program's answers; a socket that ends or breaks fails every call still waiting.
gboolean calls_readable(gint fd, GIOCondition, gpointer data) {
  auto* carrier = static_cast<Carrier*>(data);
  Region& r = carrier->region;
  bool open = channel_receive(fd, r.line.reader);
  while (auto frame = r.line.reader.next()) {
    auto it = r.waiting.find(frame->id);
    if (it == r.waiting.end()) continue;  // a call of a document that is gone
    Waiting w = std::move(it->second);
    r.waiting.erase(it);
    if (frame->kind == ChannelKind::Stream && !carrier->streams.contains(frame->payload)) {
      // Stream ids are one-time; one named twice is not the program's.
      if (!r.early.try_emplace(frame->payload, std::move(w)).second) {
        settle_call(w, ChannelFrame{0, ChannelKind::Reject, "\"the answer could not be read\""});
      }
      continue;
    }
    settle_call(w, *frame);
  }
  if (open && !r.line.reader.broken()) return G_SOURCE_CONTINUE;
  r.watch = 0;
  lose_calls(r);
  return G_SOURCE_REMOVE;
}

// (call text, resolve, reject): sends a call of the bridge over the call socket; false when
// there is none, and the prelude posts a script message instead.
gboolean call(JSCValue* text, JSCValue* resolve, JSCValue* reject, gpointer data) {
  auto* carrier = static_cast<Carrier*>(data);
  Region& r = carrier->region;
  if (r.line.fd < 0 || !r.watch || !app_page(carrier) || !jsc_value_is_string(text) || !jsc_value_is_function(resolve) ||
      !jsc_value_is_function(reject)) {
    return FALSE;
  }
  GBytes* bytes = jsc_value_to_string_as_bytes(text);
  gsize size = 0;
  const auto* payload = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  if (size > kel::fw::gtk::kChannelMaxPayload) {
    g_bytes_unref(bytes);
    return FALSE;
  }
  std::uint32_t id = ++r.next_call;
  const bool first = r.line.outbox.empty();
  r.line.outbox += encode_channel_frame(id, ChannelKind::Call, std::string_view(payload ? payload : "", size));
  g_bytes_unref(bytes);
  const bool sent = flush_calls(r);
  // The socket failed before any of this call went, and none went before it: the script
  // message carries it. Otherwise the stream of frames is broken, and so is this call. Either
  // way the socket is not used again.
  if (!sent && first && r.line.out_at == 0) {
    lose_calls(r);
    return FALSE;
  }
  r.waiting.emplace(id, Waiting(resolve, reject));
  if (!sent) {
    lose_calls(r);
  } else if (!r.line.outbox.empty() && !r.out_watch) {
    r.out_watch = g_unix_fd_add(r.line.fd, G_IO_OUT, calls_writable, carrier);
  }
  return TRUE;
}

// (function): true when every call given to the socket has gone to the program, or there is
// no socket; else false, and the function is called once they have (or the socket is lost).
// A script message sent meanwhile could reach the program before the calls still here.
gboolean flushed(JSCValue* then, gpointer data) {
  Region& r = static_cast<Carrier*>(data)->region;
  if (r.line.fd < 0 || r.line.outbox.size() == r.line.out_at || !jsc_value_is_function(then)) return TRUE;
  r.flushed.push_back(JSC_VALUE(g_object_ref(then)));
  return FALSE;
}

JSCValue* slot_functions(JSCContext* context, Carrier* carrier) {
  JSCValue* slot = jsc_value_new_object(context, nullptr, nullptr);
  JSCValue* f = jsc_value_new_function(context, "share", G_CALLBACK(share), carrier, nullptr, G_TYPE_NONE, 1, JSC_TYPE_VALUE);
  jsc_value_object_set_property(slot, "share", f);
  g_object_unref(f);
  f = jsc_value_new_function(context, "put", G_CALLBACK(put), carrier, nullptr, JSC_TYPE_VALUE, 1, JSC_TYPE_VALUE);
  jsc_value_object_set_property(slot, "put", f);
  g_object_unref(f);
  f = jsc_value_new_function(context, "release", G_CALLBACK(release), carrier, nullptr, G_TYPE_NONE, 1, JSC_TYPE_VALUE);
  jsc_value_object_set_property(slot, "release", f);
  g_object_unref(f);
  f = jsc_value_new_function(context, "free", G_CALLBACK(free_now), carrier, nullptr, G_TYPE_BOOLEAN, 1, JSC_TYPE_VALUE);
  jsc_value_object_set_property(slot, "free", f);
  g_object_unref(f);
  f = jsc_value_new_function(context, "call", G_CALLBACK(call), carrier, nullptr, G_TYPE_BOOLEAN, 3, JSC_TYPE_VALUE,
                             JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  jsc_value_object_set_property(slot, "call", f);
  g_object_unref(f);
  f = jsc_value_new_function(context, "flushed", G_CALLBACK(flushed), carrier, nullptr, G_TYPE_BOOLEAN, 1, JSC_TYPE_VALUE);
  jsc_value_object_set_property(slot, "flushed", f);
  g_object_unref(f);
  return slot;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  Carrier* carrier = carrier_of(page);
  if (!carrier || !webkit_frame_is_main_frame(frame)) return;
  // A new document: what the previous one did not take is gone with it, and a call it left
  // owning the region never gets its answer here. The program may still be copying that call's
  // bytes, or not have read the call yet: the region stays the call's, and this document
  // shares a new one (with a new call socket, which the program takes in place of the old).
  carrier->streams.clear();
  if (carrier->region.slices.leave()) {
    carrier->region.close_calls();
    carrier->region.asked = false;
    carrier->region.answered = false;
    carrier->region.shared = false;
  }
  carrier->region.waiting.clear();
  carrier->region.early.clear();
  carrier->region.forget_flushed();
  if (carrier->context) g_object_unref(carrier->context);
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  carrier->context = JSC_CONTEXT(g_object_ref(context));
  JSCValue* function = jsc_value_new_function(context, kGlobal, G_CALLBACK(take), carrier, nullptr, G_TYPE_NONE, 4,
                                              JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  // Configurable, so the prelude can take it away before any page script runs.
  JSCValue* global = jsc_context_get_global_object(context);
  jsc_value_object_define_property_data(global, kGlobal, JSC_VALUE_PROPERTY_CONFIGURABLE, function);
  JSCValue* slot = slot_functions(context, carrier);
  jsc_value_object_define_property_data(global, kSlotGlobal, JSC_VALUE_PROPERTY_CONFIGURABLE, slot);
  g_object_unref(slot);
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
