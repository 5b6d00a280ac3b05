/*
 * Wraps one libsoup server message: reads headers and body out of it and sets the status and body
 * of the reply.
 */
#include "exchange.hpp"

namespace standin {

// The view points into the message's headers, so copy it if it must outlast them. A missing header
// and an empty one both give an empty view.
std::string_view Exchange::request_header(const char* name) const {
  const char* value = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), name);
  return value ? std::string_view(value) : std::string_view();
}

std::string Exchange::request_body() const {
  SoupMessageBody* body = soup_server_message_get_request_body(msg);
  GBytes* bytes = soup_message_body_flatten(body);
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // Copied before the unref, which may free the data; GLib may return null when there are no
  // bytes.
  std::string out(data ? data : "", size);
  g_bytes_unref(bytes);
  return out;
}

void Exchange::reply_json(unsigned status, const kel::json::Json& body) {
  std::string text = kel::json::compact(body);
  soup_server_message_set_status(msg, status, nullptr);
  // libsoup has to take a copy, as text is gone on return.
  soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, text.data(), text.size());
}

void Exchange::reply_error(unsigned status, std::string_view message) {
  kel::json::Json body = kel::json::Json::object();
  body["error"] = std::string(message);
  reply_json(status, body);
}

void Exchange::reply_bytes(unsigned status, const char* content_type, GBytes* bytes) {
  soup_server_message_set_status(msg, status, nullptr);
  gsize size = 0;
  gconstpointer data = g_bytes_get_data(bytes, &size);
  soup_server_message_set_response(msg, content_type, SOUP_MEMORY_COPY, static_cast<const char*>(data), size);
}

}  // namespace qvm
