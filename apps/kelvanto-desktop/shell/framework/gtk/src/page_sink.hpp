#pragma once
// A raw answer streamed to the page carrier in the page's web process (page_carrier/): the
// bytes cross a socket whose read end the carrier gets with the stream's id, its length and the
// view's bridge key. The call's checks stay in its command; this only moves the bytes.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <string>

#include "kelvanto/framework/framework.hpp"

namespace kel::fw::gtk {

class GtkApp;

inline constexpr char kPageCarrierFolder[] = "web-extensions";
inline constexpr char kPageCarrierModule[] = "libkelvanto-page-carrier.so";
// Sent by the carrier when it is set up for a document of the view.
inline constexpr char kPageCarrierReady[] = "kelvanto-carrier-ready";

class PageSink final : public RawSink {
 public:
  // On the main thread; holds the view until the sink is gone.
  PageSink(GtkApp& app, WebKitWebView* view, std::string key);
  ~PageSink() override;
  PageSink(const PageSink&) = delete;
  PageSink& operator=(const PageSink&) = delete;

  bool open(std::uint64_t length) override;
  bool write(const std::uint8_t* data, std::size_t size) override;

  bool opened() const { return fd_ >= 0 || closed_; }
  const std::string& id() const { return id_; }
  // Ends the sending side; the carrier has had every byte it was promised or has given up.
  void close_socket();
  // On the main thread: the answer was refused after the bytes went; the carrier lets them go.
  void drop();

 private:
  GtkApp& app_;
  WebKitWebView* view_;
  std::string key_;
  std::string id_;
  int fd_ = -1;
  bool closed_ = false;
  std::uint64_t length_ = 0;
  std::uint64_t sent_ = 0;
};

// On the main thread, before a call's answer goes to the page: ends the call's sink, if it has
// one. A streamed answer without an opened sink cannot be read; any other answer lets go of
// what the sink sent.
Answer finish_sink(PageSink* sink, Answer answer);

}  // namespace kel::fw::gtk
