/*
 * Keeps a chunked server-sent event answer open and feeds it from a GLib timer. Opening one sends
 * the headers and a first frame, then each tick appends a frame and unpauses the message so that
 * it goes out. The stream object holds its own reference on the message, and the message's
 * "finished" signal releases the timer, that reference and the object.
 */
#include "page/event_stream.hpp"

#include <utility>

namespace standin::page {
namespace {

struct EventStream {
  SoupServerMessage* msg;
  std::function<std::string()> frame;
  guint timer = 0;
  int frames = 0;
};

constexpr int kStreamFrames = 60;

void stream_append(EventStream* stream, const std::string& frame) {
  soup_message_body_append(soup_server_message_get_response_body(stream->msg), SOUP_MEMORY_COPY, frame.data(), frame.size());
}

gboolean stream_tick(gpointer data) {
  auto* stream = static_cast<EventStream*>(data);
  SoupMessageBody* body = soup_server_message_get_response_body(stream->msg);
  // The opening frame is not counted: ticks 1 to 59 append a frame and tick 60 completes the body.
  if (++stream->frames >= kStreamFrames) {
    soup_message_body_complete(body);
    // Zero tells stream_finished that this source ends through the return value, so it must not
    // remove it again.
    stream->timer = 0;
  } else {
    stream_append(stream, stream->frame());
  }
  soup_server_message_unpause(stream->msg);
  return stream->timer == 0 ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

// Emitted once the answer is over, whether sent in full or cut off by the page.
void stream_finished(SoupServerMessage* msg, gpointer data) {
  auto* stream = static_cast<EventStream*>(data);
  if (stream->timer != 0) g_source_remove(stream->timer);
  g_signal_handlers_disconnect_by_data(msg, data);
  g_object_unref(msg);
  delete stream;
}

}  // namespace

void open_event_stream(Exchange& ex, std::function<std::string()> frame) {
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(ex.msg);
  soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
  soup_message_headers_set_content_type(headers, "text/event-stream", nullptr);
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  soup_server_message_set_status(ex.msg, SOUP_STATUS_OK, nullptr);
  auto* stream = new EventStream{SOUP_SERVER_MESSAGE(g_object_ref(ex.msg)), std::move(frame)};
  stream_append(stream, stream->frame());
  g_signal_connect(ex.msg, "finished", G_CALLBACK(stream_finished), stream);
  stream->timer = g_timeout_add(1000, stream_tick, stream);
}

}  // namespace standin::page
