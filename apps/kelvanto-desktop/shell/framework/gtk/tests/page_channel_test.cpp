// Frames of the carrier's call socket, as the socket hands them over: in pieces of any size.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "page_channel.hpp"

namespace {

using namespace kel::fw::gtk;

std::vector<ChannelFrame> read_in_pieces(const std::string& stream, std::size_t piece, bool* broken) {
  ChannelReader reader;
  std::vector<ChannelFrame> out;
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    reader.feed(stream.data() + at, std::min(piece, stream.size() - at));
    while (auto frame = reader.next()) out.push_back(*frame);
  }
  *broken = reader.broken();
  return out;
}

TEST(PageChannel, FramesSurviveAnySplit) {
  const std::string big(70000, 'x');
  std::string stream = encode_channel_frame(1, ChannelKind::Call, R"({"cmd":"append_video_export"})") +
                       encode_channel_frame(7, ChannelKind::Value, "") +
                       encode_channel_frame(0xfffffffe, ChannelKind::Raw, big) +
                       encode_channel_frame(9, ChannelKind::Reject, "\"Could not save this video.\"");
  for (std::size_t piece : {std::size_t(1), std::size_t(5), std::size_t(12), std::size_t(13), std::size_t(4096), stream.size()}) {
    bool broken = true;
    auto frames = read_in_pieces(stream, piece, &broken);
    EXPECT_FALSE(broken) << piece;
    ASSERT_EQ(frames.size(), 4u) << piece;
    EXPECT_EQ(frames[0].id, 1u);
    EXPECT_EQ(frames[0].kind, ChannelKind::Call);
    EXPECT_EQ(frames[0].payload, R"({"cmd":"append_video_export"})");
    EXPECT_EQ(frames[1].payload, "");
    EXPECT_EQ(frames[2].id, 0xfffffffeu);
    EXPECT_EQ(frames[2].payload, big);
    EXPECT_EQ(frames[3].kind, ChannelKind::Reject);
  }
}

TEST(PageChannel, AMalformedHeadBreaksTheChannel) {
  auto head = [](std::uint32_t length, std::uint32_t kind) {
    std::string out = encode_channel_frame(3, ChannelKind::Call, "");
    for (int b = 0; b < 4; ++b) out[b] = char((length >> (8 * b)) & 0xff);
    for (int b = 0; b < 4; ++b) out[8 + b] = char((kind >> (8 * b)) & 0xff);
    return out;
  };
  struct Case {
    std::uint32_t length;
    std::uint32_t kind;
    bool broken;
  } cases[] = {
      {kChannelMaxPayload + 1, 0, true}, {0xffffffffu, 1, true}, {0, 5, true}, {0, 0xffffffffu, true}, {0, 3, false}, {0, 4, false},
  };
  for (const auto& c : cases) {
    bool broken = false;
    auto frames = read_in_pieces(head(c.length, c.kind) + encode_channel_frame(4, ChannelKind::Value, "after"), 3, &broken);
    EXPECT_EQ(broken, c.broken) << c.length << " " << c.kind;
    // Nothing after a broken head is read as a frame.
    EXPECT_EQ(frames.size(), c.broken ? 0u : 2u) << c.length << " " << c.kind;
  }
}

}  // namespace

namespace {

struct SocketPair {
  int fd[2] = {-1, -1};
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0); }
  ~SocketPair() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
};

// A peer that floods the socket: one wake-up reads at most one head and one payload, so the
// loop gets back to its other work and the reader's buffer stays bounded.
TEST(PageChannel, OneWakeUpReadsAtMostOneFrame) {
  SocketPair pair;
  const std::string frame = encode_channel_frame(1, ChannelKind::Call, std::string(kChannelMaxPayload, 'x'));
  std::thread flood([&] {
    for (int i = 0; i < 4; ++i) {
      for (std::size_t at = 0; at < frame.size();) {
        const ssize_t n = ::send(pair.fd[0], frame.data() + at, frame.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += std::size_t(n);
      }
    }
  });
  ChannelReader reader;
  int frames = 0, wakeups = 0;
  while (frames < 4) {
    ASSERT_TRUE(channel_receive(pair.fd[1], reader));
    ++wakeups;
    int now = 0;
    while (reader.next()) ++now;
    EXPECT_LE(now, 1);
    frames += now;
  }
  flood.join();
  EXPECT_GE(wakeups, 4);
}

}  // namespace

namespace {

// Answers to a carrier that does not read: each push returns without waiting (the test has no
// other thread to read), they all arrive whole and in order once it reads, and past the limit
// the outbox refuses, which gives the channel up.
TEST(PageChannel, AnswersWaitForAReaderWithoutHoldingTheSender) {
  SocketPair pair;
  const std::size_t limit = 4 * (kChannelHead + kChannelMaxPayload);
  ChannelOutbox outbox(limit);
  std::string expected;
  std::uint32_t id = 0;
  // Frames of every size up to the largest, until the socket has stopped taking them.
  while (outbox.waiting() == 0 || expected.size() < 2 * kChannelMaxPayload) {
    const std::string payload((id * 7919) % kChannelMaxPayload, char('a' + id % 26));
    const std::string frame = encode_channel_frame(++id, ChannelKind::Value, payload);
    ASSERT_TRUE(outbox.push(pair.fd[0], frame)) << id;
    expected += frame;
  }
  EXPECT_GT(outbox.waiting(), 0u);

  // Full: once what waits has passed the limit, the next frame, however small, is refused and
  // nothing of it is queued.
  while (outbox.waiting() <= limit) {
    const std::string frame = encode_channel_frame(++id, ChannelKind::Value, std::string(kChannelMaxPayload, 'y'));
    ASSERT_TRUE(outbox.push(pair.fd[0], frame)) << id;
    expected += frame;
  }
  const std::size_t waiting = outbox.waiting();
  EXPECT_FALSE(outbox.push(pair.fd[0], encode_channel_frame(++id, ChannelKind::Value, "z")));
  EXPECT_EQ(outbox.waiting(), waiting);

  // The reader reads: what waited goes as the socket takes it, frame by frame in order.
  ChannelReader reader;
  std::vector<ChannelFrame> frames;
  while (frames.size() < id - 1) {
    ASSERT_TRUE(outbox.flush(pair.fd[0]));
    ASSERT_TRUE(channel_receive(pair.fd[1], reader));
    while (auto frame = reader.next()) frames.push_back(*frame);
  }
  EXPECT_EQ(outbox.waiting(), 0u);
  bool broken = true;
  auto sent = read_in_pieces(expected, expected.size(), &broken);
  ASSERT_EQ(frames.size(), sent.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].id, i + 1);
    EXPECT_EQ(frames[i].payload, sent[i].payload) << i;
  }

  // A reader that is gone fails the next push.
  ::close(pair.fd[1]);
  pair.fd[1] = -1;
  EXPECT_FALSE(outbox.push(pair.fd[0], encode_channel_frame(++id, ChannelKind::Value, "late")));
}

}  // namespace

namespace {

// The answer of a call already taken is queued past the limit too (the program takes no more
// calls meanwhile): nothing is refused, and it arrives after the rest, whole and in order.
TEST(PageChannel, AnAnswerQueuedPastTheLimitStillGoesInOrder) {
  SocketPair pair;
  const std::size_t limit = kChannelHead + kChannelMaxPayload;
  ChannelOutbox outbox(limit);
  std::uint32_t id = 0;
  while (outbox.waiting() <= limit) {
    const std::string frame = encode_channel_frame(++id, ChannelKind::Value, std::string(kChannelMaxPayload, 'q'));
    ASSERT_TRUE(outbox.push(pair.fd[0], frame)) << id;
  }
  for (const std::size_t size : {std::size_t(1), std::size_t(3) * kChannelMaxPayload}) {
    const std::string frame = encode_channel_frame(++id, ChannelKind::Value, std::string(size, 'r'));
    ASSERT_TRUE(outbox.queue(pair.fd[0], frame)) << id;
  }
  EXPECT_GT(outbox.waiting(), limit);
  ChannelReader reader(kChannelMaxAnswer);
  std::vector<ChannelFrame> frames;
  while (frames.size() < id) {
    ASSERT_TRUE(outbox.flush(pair.fd[0]));
    ASSERT_TRUE(channel_receive(pair.fd[1], reader));
    while (auto frame = reader.next()) frames.push_back(*frame);
  }
  EXPECT_EQ(outbox.waiting(), 0u);
  for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].id, i + 1);
  EXPECT_EQ(frames.back().payload.size(), 3 * kChannelMaxPayload);

  // A reader that is gone fails the next one.
  ::close(pair.fd[1]);
  pair.fd[1] = -1;
  EXPECT_FALSE(outbox.queue(pair.fd[0], encode_channel_frame(++id, ChannelKind::Value, "late")));
}

}  // namespace

namespace {

// The bound is on what the reader has not read. A reader that has caught up makes room for the
// next answer at once, before the socket's write watch has run: the answer then goes, in order
// after the rest, rather than ending the channel. An answer larger than any call goes whole to
// the carrier's reader, which takes answers up to their own limit.
TEST(PageChannel, AReaderThatCaughtUpMakesRoomForTheLargestAnswer) {
  SocketPair pair;
  const std::size_t limit = 4 * (kChannelHead + kChannelMaxPayload);
  ChannelOutbox outbox(limit);
  const std::string largest(kChannelMaxPayload, 'L');
  std::uint32_t id = 0;
  // One byte past the limit waiting.
  while (limit + 1 - outbox.waiting() - kChannelHead > kChannelMaxPayload) {
    ASSERT_TRUE(outbox.push(pair.fd[0], encode_channel_frame(++id, ChannelKind::Value, largest)));
  }
  const std::string filler(limit + 1 - outbox.waiting() - kChannelHead, 'f');
  ASSERT_TRUE(outbox.push(pair.fd[0], encode_channel_frame(++id, ChannelKind::Value, filler)));
  ASSERT_EQ(outbox.waiting(), limit + 1);

  // The reader reads all the socket holds; nothing has flushed since.
  ChannelReader reader(kChannelMaxAnswer);
  std::vector<ChannelFrame> frames;
  ASSERT_TRUE(channel_receive(pair.fd[1], reader, limit));
  while (auto frame = reader.next()) frames.push_back(*frame);

  const std::string answer(3 * kChannelMaxPayload + 5, 'A');
  ASSERT_TRUE(outbox.push(pair.fd[0], encode_channel_frame(++id, ChannelKind::Value, answer)));
  while (frames.size() < id) {
    ASSERT_TRUE(outbox.flush(pair.fd[0]));
    ASSERT_TRUE(channel_receive(pair.fd[1], reader));
    while (auto frame = reader.next()) frames.push_back(*frame);
  }
  for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].id, i + 1);
  EXPECT_EQ(frames.back().payload, answer);
  EXPECT_EQ(outbox.waiting(), 0u);
}

// A socket closed halfway through an answer (a new document while a call of the old one
// still owned the region) leaves nothing behind for the socket that takes its place: the new
// one's first answer is read whole, and so is the unsent rest of the old one's outbox dropped.
TEST(PageChannel, ANewSocketReadsNothingOfTheOneItReplaces) {
  ChannelEnd end(kChannelMaxAnswer);
  int old_pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, old_pair), 0);
  end.fd = old_pair[0];
  const std::string old_answer = encode_channel_frame(3, ChannelKind::Value, std::string(50000, 'o'));
  ASSERT_EQ(write(old_pair[1], old_answer.data(), 20000), 20000);
  EXPECT_TRUE(channel_receive(end.fd, end.reader));
  EXPECT_FALSE(end.reader.next());  // half an answer
  end.outbox = encode_channel_frame(4, ChannelKind::Call, "{}");
  end.out_at = 5;
  end.close();
  close(old_pair[1]);

  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  end.fd = pair[0];
  const std::string answer = encode_channel_frame(9, ChannelKind::Value, "true");
  ASSERT_EQ(write(pair[1], answer.data(), answer.size()), ssize_t(answer.size()));
  EXPECT_TRUE(channel_receive(end.fd, end.reader));
  auto frame = end.reader.next();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->id, 9u);
  EXPECT_EQ(frame->payload, "true");
  EXPECT_FALSE(end.reader.broken());
  EXPECT_TRUE(end.outbox.empty());
  EXPECT_EQ(end.out_at, 0u);
  close(pair[1]);
}

}  // namespace
