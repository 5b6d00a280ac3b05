#pragma once
// The bridge's calls travel over a socket of their own between the page carrier and the
// program's main loop instead of as script messages, once the carrier has it: a script
// message's round trip costs more than the call itself, and more than writing a large slice.
// The socket comes with the slice region (page_region.hpp), under the view's key. Frames both ways: a head of three little-endian u32 (payload
// length, call id, kind) and the payload. No WebKit here: the carrier shares the layout.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kel::fw::gtk {

enum class ChannelKind : std::uint32_t {
  Call = 0,    // to the program: {cmd, args} as JSON text, with {key, offset, length, lease}
               // when one byte member went to the region
  Value = 1,   // to the page: the answer's JSON text
  Reject = 2,  // to the page: the rejection's text
  Raw = 3,     // to the page: the id of raw bytes waiting on the app scheme
  Stream = 4,  // to the page: the id of raw bytes streaming to the carrier (page_sink.hpp)
};

inline constexpr std::size_t kChannelHead = 12;
inline constexpr std::uint32_t kChannelMaxPayload = 1U << 20;
// Answers come from the program, and some are large (the plan of a folder of thousands of
// files); the carrier's reader takes them up to this. Calls from the page stay under the above.
inline constexpr std::uint32_t kChannelMaxAnswer = 256U << 20;

struct ChannelFrame {
  std::uint32_t id = 0;
  ChannelKind kind = ChannelKind::Call;
  std::string payload;
};

inline std::string encode_channel_frame(std::uint32_t id, ChannelKind kind, std::string_view payload) {
  std::string out(kChannelHead, '\0');
  const std::uint32_t head[] = {std::uint32_t(payload.size()), id, std::uint32_t(kind)};
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t b = 0; b < 4; ++b) out[i * 4 + b] = char((head[i] >> (8 * b)) & 0xff);
  }
  out.append(payload);
  return out;
}

// Collects what the socket gives, in pieces of any size, and hands out whole frames. A head
// naming a payload over the limit or an unknown kind breaks the channel for good.
class ChannelReader {
 public:
  explicit ChannelReader(std::uint32_t max_payload = kChannelMaxPayload) : max_payload_(max_payload) {}
  void feed(const char* data, std::size_t size) { buffer_.append(data, size); }
  bool broken() const { return broken_; }

  std::optional<ChannelFrame> next() {
    if (broken_ || buffer_.size() - at_ < kChannelHead) return std::nullopt;
    std::uint32_t head[3] = {};
    for (std::size_t i = 0; i < 3; ++i) {
      for (std::size_t b = 0; b < 4; ++b) head[i] |= std::uint32_t(std::uint8_t(buffer_[at_ + i * 4 + b])) << (8 * b);
    }
    if (head[0] > max_payload_ || head[2] > std::uint32_t(ChannelKind::Stream)) {
      broken_ = true;
      return std::nullopt;
    }
    if (buffer_.size() - at_ - kChannelHead < head[0]) return std::nullopt;
    ChannelFrame frame{head[1], ChannelKind(head[2]), buffer_.substr(at_ + kChannelHead, head[0])};
    at_ += kChannelHead + head[0];
    if (at_ == buffer_.size() || at_ > kChannelMaxPayload) {
      buffer_.erase(0, at_);
      at_ = 0;
    }
    return frame;
  }

 private:
  std::uint32_t max_payload_;
  std::string buffer_;
  std::size_t at_ = 0;
  bool broken_ = false;
};

// Frames waiting to go out on a socket that is never waited on: each is written as far as the
// socket takes it now, the rest waits for the socket to take more (`flush` when it is
// writable). Frames leave whole and in order. A peer that stops reading cannot grow it past
// `limit` bytes and one frame: once what waits has passed the limit, the next frame is refused,
// and the channel is to be given up. One large answer on a channel that reads still goes.
class ChannelOutbox {
 public:
  explicit ChannelOutbox(std::size_t limit) : limit_(limit) {}

  // False when the socket failed or what waits has passed the limit. What the reader has read
  // since the last flush is no longer counted: the socket takes what waits first.
  bool push(int fd, std::string_view frame) {
    if (waiting() > 0 && !flush(fd)) return false;
    if (waiting() > limit_) return false;
    buffer_.append(frame);
    return flush(fd);
  }

  // As `push`, for a frame that must go whatever waits: the answer of a call already taken.
  // The owner bounds what waits by taking no more calls meanwhile. False when the socket failed.
  bool queue(int fd, std::string_view frame) {
    buffer_.append(frame);
    return flush(fd);
  }

  // Writes what the socket takes now; false once it failed.
  bool flush(int fd) {
    while (at_ < buffer_.size()) {
      ssize_t n = ::send(fd, buffer_.data() + at_, buffer_.size() - at_, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n <= 0) return false;
      at_ += std::size_t(n);
    }
    if (at_ == buffer_.size() || at_ > limit_) {
      buffer_.erase(0, at_);
      at_ = 0;
    }
    return true;
  }

  std::size_t waiting() const { return buffer_.size() - at_; }

 private:
  std::size_t limit_;
  std::string buffer_;
  std::size_t at_ = 0;
};

// One end of a call socket with what is half way through it: a frame read in part, frames not
// all sent. They are that socket's alone: closing it drops them, so that a socket made after
// it (a new document's) starts clean instead of reading on from the old one's half frame.
struct ChannelEnd {
  explicit ChannelEnd(std::uint32_t max_payload) : reader(max_payload), max_payload_(max_payload) {}
  ChannelEnd(const ChannelEnd&) = delete;
  ChannelEnd& operator=(const ChannelEnd&) = delete;
  ~ChannelEnd() { close(); }

  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    reader = ChannelReader(max_payload_);
    outbox.clear();
    out_at = 0;
  }

  int fd = -1;
  ChannelReader reader;
  std::string outbox;  // frames to send, sent up to out_at
  std::size_t out_at = 0;

 private:
  std::uint32_t max_payload_;
};

// The most one wake-up reads: one head and one whole payload. A peer that floods the socket
// then cannot keep the loop here, nor grow the reader's buffer without bound; what is left
// wakes the loop again.
inline constexpr std::size_t kChannelReadBudget = kChannelHead + kChannelMaxPayload;

// Feeds the reader what the socket holds now, up to `budget` bytes, without waiting; false
// once it has ended or failed.
inline bool channel_receive(int fd, ChannelReader& reader, std::size_t budget = kChannelReadBudget) {
  char buffer[16384];
  while (budget > 0) {
    ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, budget), MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) return false;
    reader.feed(buffer, std::size_t(n));
    budget -= std::size_t(n);
  }
  return true;
}

}  // namespace kel::fw::gtk
