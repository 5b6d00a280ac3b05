// Frames of the carrier's call socket, as the socket hands them over: in pieces of any size.
#include <gtest/gtest.h>

#include <string>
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
      {kChannelMaxPayload + 1, 0, true}, {0xffffffffu, 1, true}, {0, 4, true}, {0, 0xffffffffu, true}, {0, 3, false},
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
