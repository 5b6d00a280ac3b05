/*
 * Moves a raw answer to the page's web process through a Unix socket pair. Opening sends the read
 * end to the page in a user message and keeps the write end, which the producer then fills up to
 * the promised length. Before the answer goes out, finish_sink closes the write end and, unless
 * the answer is a streamed one, tells the page to drop the bytes.
 */
#include "page_sink.hpp"

#include <gio/gunixfdlist.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "gtk_app.hpp"
#include "kelvanto/core/random.hpp"

namespace kel::fw::gtk {

namespace {

constexpr char kStreamMessage[] = "kelvanto-stream";
constexpr char kDropMessage[] = "kelvanto-stream-drop";

void send_to_page(WebKitWebView* view, WebKitUserMessage* message) {
  webkit_web_view_send_message_to_page(view, message, nullptr, nullptr, nullptr);
}

}  // namespace

PageSink::PageSink(GtkApp& app, WebKitWebView* view, std::string key)
    : app_(app), view_(WEBKIT_WEB_VIEW(g_object_ref(view))), key_(std::move(key)) {}

PageSink::~PageSink() {
  close_socket();
  WebKitWebView* view = view_;
  // The last reference may go on a producing thread, but the widget must be released on the main
  // one; the lambda holds the bare pointer because the sink is gone by then.
  if (app_.on_main_thread()) g_object_unref(view);
  else app_.post_main([view] { g_object_unref(view); });
}

void PageSink::close_socket() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  // Keeps opened() true once the descriptor is gone, so the sink cannot be opened twice and drop()
  // still works after closing.
  closed_ = true;
}

bool PageSink::open(std::uint64_t length) {
  if (opened()) return false;
  auto id = uuid_v4();
  int pair[2];
  if (!id || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  // A page that stops reading must not hold the producing thread for ever.
  timeval timeout{30, 0};
  int buffer = 4 << 20;
  setsockopt(pair[0], SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  fd_ = pair[0];
  id_ = uuid_hyphenated(*id);
  length_ = length;
  int read_end = pair[1];
  // Captures copies and its own view reference, since it may run after the sink is destroyed.
  auto deliver = [view = WEBKIT_WEB_VIEW(g_object_ref(view_)), id = id_, length, key = key_, read_end] {
    // The list takes the descriptor; the message carries its own copy to the web process.
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&read_end, 1);
    GVariant* params = g_variant_new("(sts)", id.c_str(), guint64(length), key.c_str());
    send_to_page(view, webkit_user_message_new_with_fd_list(kStreamMessage, params, fds));
    g_object_unref(fds);
    g_object_unref(view);
  };
  if (app_.on_main_thread()) deliver();
  else app_.post_main(std::move(deliver));
  return true;
}

bool PageSink::write(const std::uint8_t* data, std::size_t size) {
  // sent_ never passes length_, so the subtraction cannot wrap: with length 10 and 8 sent, a size
  // of 3 is refused whole.
  if (fd_ < 0 || size > length_ - sent_) return false;
  while (size > 0) {
    ssize_t n = send(fd_, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A send timeout or a closed reader ends here; MSG_NOSIGNAL turns the latter into an error
    // instead of a fatal SIGPIPE.
    if (n <= 0) return false;
    data += n;
    size -= std::size_t(n);
    sent_ += std::uint64_t(n);
  }
  return true;
}

void PageSink::drop() {
  if (!opened()) return;
  send_to_page(view_, webkit_user_message_new(kDropMessage, g_variant_new_string(id_.c_str())));
}

Answer finish_sink(PageSink* sink, Answer answer) {
  if (sink) sink->close_socket();
  if (sink && answer.kind != Answer::Kind::Streamed) sink->drop();
  if (answer.kind == Answer::Kind::Streamed && !(sink && sink->opened())) {
    return Answer::error_text("the answer could not be read");
  }
  return answer;
}

}  // namespace kel::fw::gtk
