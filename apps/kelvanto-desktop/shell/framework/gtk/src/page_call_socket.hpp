#pragma once
// The program's end of the page carrier's call socket (page_channel.hpp): read on the main
// loop, each call routed like a script message from the view's bridge, each answer framed back
// without waiting for the carrier to read it.
#include <glib.h>

#include <cstdint>
#include <memory>

#include "kelvanto/framework/framework.hpp"
#include "page_channel.hpp"

namespace kel::fw::gtk {

class GtkApp;
struct Surface;
class PageSink;

class PageCallSocket : public std::enable_shared_from_this<PageCallSocket> {
 public:
  // Takes the descriptor; main thread only. The surface outlives it (surfaces last the run).
  PageCallSocket(GtkApp& app, Surface* surface, int fd);
  ~PageCallSocket();
  PageCallSocket(const PageCallSocket&) = delete;
  PageCallSocket& operator=(const PageCallSocket&) = delete;

  void start();
  bool open() const { return fd_ >= 0; }
  // Takes every call the socket holds now, however much waits to be read by the carrier: a
  // script message of the view comes after them, as the page sent it.
  void drain();
  // Takes calls again once a call whose bytes were copied off the main loop has run.
  void resume();

 private:
  static gboolean readable(gint fd, GIOCondition condition, gpointer data);
  static gboolean writable(gint fd, GIOCondition condition, gpointer data);
  bool read_calls();
  // Answers the carrier has not read pass the backlog: no more calls are taken until it reads.
  bool backlogged() const;
  void call(const ChannelFrame& frame);
  void answer(std::uint32_t id, Answer answer, PageSink* sink);
  void send(std::uint32_t id, ChannelKind kind, const std::string& payload);
  void shut();

  GtkApp& app_;
  Surface* surface_;
  int fd_;
  guint source_ = 0;
  guint write_source_ = 0;  // while answers wait for the carrier to read
  ChannelReader reader_;
  ChannelOutbox outbox_;
};

}  // namespace kel::fw::gtk
