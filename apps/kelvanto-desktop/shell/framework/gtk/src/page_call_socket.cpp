#include "page_call_socket.hpp"

#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>


#include "gtk_app.hpp"
#include "kelvanto/core/json.hpp"
#include "kelvanto/framework/app_scheme.hpp"
#include "page_sink.hpp"

namespace kel::fw::gtk {

namespace {

constexpr char kInvalidMessage[] = "\"invalid bridge message\"";
// Answers a carrier has not read yet: a few of the largest calls' worth. Past it the program
// takes no more calls of the carrier until it reads (its page may be busy for a while); the
// answers of calls already taken still go, so a large answer never fails the calls behind it.
constexpr std::size_t kAnswerBacklog = 4 * (kChannelHead + kChannelMaxPayload);
// What one script message's drain reads at most: a socket's buffer many times over.
constexpr std::size_t kDrainBudget = 16 * kChannelReadBudget;

// A whole number member of the call; anything else leaves the call invalid.
bool count_member(const json::Node& call, const char* name, std::uint64_t* out) {
  const json::Node* node = call.find(name);
  if (!node || node->kind != json::Kind::UInt) return false;
  *out = node->uint_value;
  return true;
}

bool text_member(const json::Node& call, const char* name, std::string* out) {
  const json::Node* node = call.find(name);
  if (!node || node->kind != json::Kind::String) return false;
  *out = node->text;
  return true;
}

}  // namespace

PageCallSocket::PageCallSocket(GtkApp& app, Surface* surface, int fd)
    : app_(app), surface_(surface), fd_(fd), outbox_(kAnswerBacklog) {}

PageCallSocket::~PageCallSocket() { shut(); }

void PageCallSocket::start() {
  if (fd_ < 0 || source_) return;
  source_ = g_unix_fd_add(fd_, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), readable, this);
}

void PageCallSocket::shut() {
  if (source_) g_source_remove(source_);
  source_ = 0;
  if (write_source_) g_source_remove(write_source_);
  write_source_ = 0;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool PageCallSocket::backlogged() const { return outbox_.waiting() > kAnswerBacklog; }

gboolean PageCallSocket::readable(gint, GIOCondition, gpointer data) {
  auto* self = static_cast<PageCallSocket*>(data);
  // A call may replace this socket (a new carrier); keep it alive until the loop is done.
  auto keep = self->shared_from_this();
  const bool open = self->read_calls();
  if (open && !self->backlogged() && !self->surface_->copying) return G_SOURCE_CONTINUE;
  self->source_ = 0;
  // Else `writable` takes calls again once the carrier has read, or `resume` once a copy is done.
  if (!open) self->shut();
  return G_SOURCE_REMOVE;
}

gboolean PageCallSocket::writable(gint, GIOCondition, gpointer data) {
  auto* self = static_cast<PageCallSocket*>(data);
  auto keep = self->shared_from_this();
  const bool ok = self->outbox_.flush(self->fd_);
  const bool more = ok && self->outbox_.waiting() > 0;
  if (!more) self->write_source_ = 0;
  if (!ok) {
    self->shut();
    return G_SOURCE_REMOVE;
  }
  if (self->fd_ >= 0 && !self->source_ && !self->backlogged() && !self->surface_->copying) {
    // Calls held back while the carrier read nothing, some perhaps already in the reader.
    if (!self->read_calls()) {
      self->shut();
    } else if (!self->backlogged() && !self->surface_->copying) {
      self->start();
    }
  }
  return more && self->write_source_ ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

bool PageCallSocket::read_calls() {
  const bool open = backlogged() || channel_receive(fd_, reader_);
  while (!backlogged() && !surface_->copying) {
    auto frame = reader_.next();
    if (!frame) break;
    call(*frame);
    if (fd_ < 0) return false;
  }
  return open && !reader_.broken();
}

void PageCallSocket::drain() {
  if (fd_ < 0) return;
  auto keep = shared_from_this();
  // What the socket holds: the carrier sends no more while a script message waits. The bound
  // only keeps a web process that writes without end from holding the loop.
  const bool open = channel_receive(fd_, reader_, kDrainBudget);
  while (!surface_->copying) {
    auto frame = reader_.next();
    if (!frame) break;
    call(*frame);
    if (fd_ < 0) return;
  }
  if (!open || reader_.broken()) shut();
}

void PageCallSocket::resume() {
  if (fd_ < 0 || source_) return;
  auto keep = shared_from_this();
  if (!read_calls()) {
    shut();
  } else if (!backlogged() && !surface_->copying) {
    start();
  }
}

void PageCallSocket::call(const ChannelFrame& frame) {
  Surface* s = surface_;
  auto message = frame.kind == ChannelKind::Call ? json::parse(frame.payload) : Result<json::Node>(fail("not a call"));
  InvokeCall call;
  std::optional<std::pair<std::string, RegionClaim>> claimed;
  std::string args;
  bool ok = message && message->kind == json::Kind::Object && text_member(*message, "cmd", &call.name) &&
            text_member(*message, "args", &args) && s->view;
  // A call with one byte member in the region names all of {key, offset, length, lease}; one
  // without names none of them.
  if (ok && (message->find("key") || message->find("offset") || message->find("length") || message->find("lease"))) {
    std::string key;
    std::uint64_t offset = 0, length = 0, lease = 0;
    std::optional<RegionClaim> claim;
    if (text_member(*message, "key", &key) && count_member(*message, "offset", &offset) &&
        count_member(*message, "length", &length) && count_member(*message, "lease", &lease)) {
      claim = s->region.claim(offset, length, lease);
    }
    ok = claim.has_value();
    if (ok) claimed.emplace(std::move(key), std::move(*claim));
  }
  if (!ok) {
    answer(frame.id, Answer::error(kInvalidMessage), nullptr);
    return;
  }
  call.body = std::move(args);
  // Only the bridge prelude of this view's app document reaches the socket, which was shared
  // with the view's key: it is the bridge's own call.
  const char* uri = webkit_web_view_get_uri(s->view);
  call.caller = Caller{s->label, s->label, uri ? origin_of(uri) : std::string(), true};
  std::shared_ptr<PageSink> sink;
  if (s->carrier_ready) {
    sink = std::make_shared<PageSink>(app_, s->view, s->nonce);
    call.raw_sink = sink;
  }
  call.reply = app_.reply_on_main([weak = weak_from_this(), id = frame.id, sink](Answer answer) {
    if (auto socket = weak.lock()) {
      socket->answer(id, std::move(answer), sink.get());
    } else if (sink) {
      // The carrier is gone: whatever went to the sink is let go.
      sink->close_socket();
      sink->drop();
    }
  });
  if (claimed) {
    app_.route_claimed(s, std::move(call), std::move(claimed->first), claimed->second);
  } else {
    app_.route_invoke(std::move(call));
  }
}

void PageCallSocket::answer(std::uint32_t id, Answer answer, PageSink* sink) {
  answer = finish_sink(sink, std::move(answer));
  if (fd_ < 0) {
    // The socket was lost and the call failed in the page: streamed bytes are let go there.
    if (sink && answer.kind == Answer::Kind::Streamed) sink->drop();
    return;
  }
  switch (answer.kind) {
    case Answer::Kind::Json:
      send(id, ChannelKind::Value, answer.json);
      break;
    case Answer::Kind::Bytes:
      send(id, ChannelKind::Raw, app_.hold_raw_answer(std::move(answer.bytes)));
      break;
    case Answer::Kind::Reject:
      send(id, ChannelKind::Reject, answer.json);
      break;
    case Answer::Kind::Streamed:  // finish_sink leaves one only with an opened sink
      send(id, ChannelKind::Stream, sink->id());
      break;
  }
}

void PageCallSocket::send(std::uint32_t id, ChannelKind kind, const std::string& payload) {
  if (fd_ < 0) return;
  if (payload.size() > kChannelMaxAnswer) {
    send(id, ChannelKind::Reject, Answer::error_text("the answer could not be read").json);
    return;
  }
  // The carrier reads answers on its own main loop, which may be busy or stopped: what the
  // socket does not take now goes when it can.
  if (!outbox_.queue(fd_, encode_channel_frame(id, kind, payload))) {
    shut();
    return;
  }
  if (outbox_.waiting() > 0 && !write_source_) {
    write_source_ = g_unix_fd_add(fd_, GIOCondition(G_IO_OUT | G_IO_ERR), writable, this);
  }
}

}  // namespace kel::fw::gtk
