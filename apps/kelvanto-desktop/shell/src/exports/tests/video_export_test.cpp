// Video export sessions on real files in a temporary folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <mutex>
#include <thread>

#include "exports/video_export.hpp"
#include "kelvanto/core/fs.hpp"
#include "kelvanto/testing/kill_writer.hpp"
#include "kelvanto/testing/temp_dir.hpp"

namespace kel::exports {
namespace {

namespace fs = std::filesystem;

class VideoExportFiles : public ::testing::Test {
 protected:
  fs::path root() const { return dir_.path(); }
  std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t seed = 1) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = std::uint8_t(seed + i * 31);
    return out;
  }
  std::string begin(const std::string& name) {
    auto receipt = begin_video_export_job(exports_, root() / name);
    EXPECT_TRUE(receipt) << (receipt ? "" : receipt.error());
    return receipt.value_or("");
  }
  // Files whose names start with the temporary prefix.
  std::size_t temporaries() const {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(root()))
      if (e.path().filename().string().starts_with(kVideoTempPrefix)) ++n;
    return n;
  }
  Result<std::string> finish(const std::string& receipt) {
    auto entry = take_video_export(exports_, receipt);
    if (!entry) return fail(entry.error());
    auto dest = (*entry)->destination();
    auto saved = finish_video_export_job(std::move(*entry));
    if (saved) {
      EXPECT_TRUE(record_saved_video(exports_, dest));
    }
    return saved;
  }
  static std::string read(const fs::path& p) { return kel::read_file(p).value_or("<missing>"); }

  kel::testing::TempDir dir_{"kel-exports"};
  VideoExports exports_;
  Clock::time_point now_ = Clock::now();
};

TEST_F(VideoExportFiles, SlicesLandWholeAtTheDestination) {
  std::ofstream(root() / "old.mp4") << "the old video";
  std::string receipt = begin("old.mp4");
  EXPECT_EQ(receipt.size(), 36u);
  EXPECT_EQ(receipt[14], '4');
  // The temporary has no name until the finish.
  EXPECT_EQ(temporaries(), 0u);
  auto a = bytes(kMaxVideoSlice, 1), b = bytes(10, 7);
  ASSERT_TRUE(append_video_export(exports_, receipt, a));
  ASSERT_TRUE(append_video_export(exports_, receipt, b));
  // Until the finish the old file is whole.
  EXPECT_EQ(read(root() / "old.mp4"), "the old video");
  auto saved = finish(receipt);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, (root() / "old.mp4").string());
  std::string want(a.begin(), a.end());
  want.append(b.begin(), b.end());
  EXPECT_EQ(read(root() / "old.mp4"), want);
  EXPECT_EQ(temporaries(), 0u);
  EXPECT_EQ(finish(receipt).error(), kCouldNotSaveVideo);
}

// Long enough that the file is flushed in stretches while slices still come, each slice
// different, so a slice written twice, dropped or out of order shows.
TEST_F(VideoExportFiles, ALongExportLandsInOrder) {
  std::string receipt = begin("long.mp4");
  std::string want;
  for (int i = 0; i < 160; ++i) {
    auto slice = bytes(kMaxVideoSlice - std::size_t(i), std::uint8_t(i));
    ASSERT_TRUE(append_video_export(exports_, receipt, slice)) << i;
    want.append(slice.begin(), slice.end());
  }
  ASSERT_TRUE(finish(receipt));
  EXPECT_TRUE(read(root() / "long.mp4") == want);
  EXPECT_EQ(temporaries(), 0u);
}

// A pipe nobody reads yet holds the writer on the first slice, so the others really wait in
// the queue: they still come out whole and in order, and the finish waits for every one of them.
TEST_F(VideoExportFiles, WaitingSlicesAreWrittenInOrderBeforeTheFinish) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  std::string want, got;
  std::thread reader;
  {
    PendingVideoExport entry(root() / "piped.mp4", fs::path(), fds[1], now_);
    for (int i = 0; i < int(kQueuedVideoSlices); ++i) {
      auto slice = bytes(kMaxVideoSlice - std::size_t(i), std::uint8_t(i));
      want.append(slice.begin(), slice.end());
      ASSERT_TRUE(entry.append(std::move(slice), now_)) << i;
    }
    reader = std::thread([&got, fd = fds[0]] {
      char buf[65536];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, std::size_t(n));
    });
    // A pipe cannot be flushed, so the finish fails, but only after the queue is written out.
    EXPECT_EQ(entry.persist().error(), kCouldNotSaveVideo);
  }
  // The entry and its flushing thread close their ends; the reader then sees the end.
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
}

TEST_F(VideoExportFiles, RefusedSlicesDiscardTheExport) {
  for (std::size_t size : {std::size_t(0), kMaxVideoSlice + 1}) {
    std::string receipt = begin("clip.mp4");
    auto slice = bytes(size);
    EXPECT_EQ(append_video_export(exports_, receipt, slice).error(), kCouldNotSaveVideo) << size;
    EXPECT_EQ(temporaries(), 0u);
    EXPECT_EQ(finish(receipt).error(), kCouldNotSaveVideo);
    EXPECT_TRUE(abort_video_export(exports_, receipt));
  }
  auto slice = bytes(4);
  EXPECT_EQ(append_video_export(exports_, "no-such-receipt", slice).error(), kCouldNotSaveVideo);
  EXPECT_FALSE(fs::exists(root() / "clip.mp4"));
}

TEST_F(VideoExportFiles, TheWholeFileIsAtMost512MiB) {
  std::string receipt = begin("big.mp4");
  auto slice = bytes(kMaxVideoSlice);
  for (std::uint64_t sent = 0; sent < kMaxVideoExport; sent += slice.size())
    ASSERT_TRUE(append_video_export(exports_, receipt, slice)) << sent;
  auto one = bytes(1);
  EXPECT_EQ(append_video_export(exports_, receipt, one).error(), kCouldNotSaveVideo);
  EXPECT_EQ(temporaries(), 0u);
}

TEST_F(VideoExportFiles, FinishWithoutBytesFailsAndCleansUp) {
  std::string receipt = begin("empty.mp4");
  EXPECT_EQ(finish(receipt).error(), kCouldNotSaveVideo);
  EXPECT_EQ(temporaries(), 0u);
  EXPECT_FALSE(fs::exists(root() / "empty.mp4"));
}

TEST_F(VideoExportFiles, AFailedMoveLeavesTheDestinationAsItWas) {
  // A folder where the file would go: the move fails, the temporary goes, the folder stays.
  fs::create_directory(root() / "taken.mp4");
  std::ofstream(root() / "taken.mp4" / "inside") << "keep";
  std::string receipt = begin("taken.mp4");
  auto slice = bytes(100);
  ASSERT_TRUE(append_video_export(exports_, receipt, slice));
  EXPECT_EQ(finish(receipt).error(), kCouldNotSaveVideo);
  EXPECT_EQ(temporaries(), 0u);
  EXPECT_EQ(read(root() / "taken.mp4" / "inside"), "keep");
}

// A disk slower than the page: once the queue is full, a slice given whom to tell waits beside it
// and append returns at once; the slices still land in order, and each is told when it is
// queued, or, the export failing meanwhile, that it never will be.
TEST_F(VideoExportFiles, ASliceBeyondTheQueueWaitsWithoutHoldingTheCaller) {
  const auto old_pipe = std::signal(SIGPIPE, SIG_IGN);
  for (const bool fails : {false, true}) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    std::string want, got;
    std::mutex told_mutex;
    std::vector<std::pair<int, bool>> told;
    const auto tell_as = [&](int n) {
      return [&, n]() -> PendingVideoExport::SliceTaken {
        return [&, n](bool queued) {
          std::lock_guard lock(told_mutex);
          told.emplace_back(n, queued);
        };
      };
    };
    std::thread reader;
    {
      PendingVideoExport entry(root() / "slow.mp4", fs::path(), fds[1], now_);
      // The first slice fills the pipe and holds the writer; the queue then fills, and two wait.
      const int slices = int(kQueuedVideoSlices) + 3;
      const int capacity = ::fcntl(fds[1], F_GETPIPE_SZ);
      for (int i = 0; i < slices; ++i) {
        auto slice = bytes(kMaxVideoSlice, std::uint8_t(i));
        want.append(slice.begin(), slice.end());
        ASSERT_TRUE(entry.append(std::move(slice), now_, tell_as(i))) << i;
        for (int in_pipe = 0; i == 0 && in_pipe < capacity;) {
          ASSERT_EQ(::ioctl(fds[0], FIONREAD, &in_pipe), 0);
          std::this_thread::yield();
        }
      }
      {
        std::lock_guard lock(told_mutex);
        EXPECT_TRUE(told.empty());
      }
      if (fails) {
        ::close(fds[0]);
        // The held write fails: the waiting slices are told they were not taken.
        EXPECT_EQ(entry.persist().error(), kCouldNotSaveVideo);
      } else {
        reader = std::thread([&got, fd = fds[0]] {
          char buf[65536];
          for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, std::size_t(n));
        });
        EXPECT_EQ(entry.persist().error(), kCouldNotSaveVideo);  // a pipe cannot be flushed
      }
    }
    const std::vector<std::pair<int, bool>> expected = {{int(kQueuedVideoSlices) + 1, !fails}, {int(kQueuedVideoSlices) + 2, !fails}};
    EXPECT_EQ(told, expected) << fails;
    if (!fails) {
      reader.join();
      ::close(fds[0]);
      EXPECT_TRUE(got == want);
    }
  }
  std::signal(SIGPIPE, old_pipe);
}

// A run killed between naming its file and the rename leaves a whole-size hidden file: the next
// export into that folder removes it at once, however new, but never the file of an export still
// at work in this run.
TEST_F(VideoExportFiles, ABeginSweepsAKilledRunsTemporaryButNoneAtWork) {
  const fs::path left = root() / (std::string(kVideoTempPrefix) + "abc123");
  const fs::path working = root() / (std::string(kVideoTempPrefix) + "def456");
  std::ofstream(left) << "killed";
  const int fd = ::open(working.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  {
    PendingVideoExport at_work(root() / "working.mp4", working, fd, now_);
    begin("next.mp4");
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(working));
  }
  EXPECT_FALSE(fs::exists(working));  // dropped unfinished, its file went with it
}

// Slices are written behind their answers: a write that fails refuses a later slice (at the
// latest once the queue is full), and every one after it, or the finish; the destination is never
// touched. /dev/full fails every write.
TEST_F(VideoExportFiles, AFailedWriteEndsTheExportAFewCallsLater) {
  auto slice = bytes(kMaxVideoSlice);
  for (const int slices : {1, 2, int(kQueuedVideoSlices) + 4}) {
    const fs::path temp = root() / (std::string(kVideoTempPrefix) + "full");
    std::ofstream(temp) << "";
    {
      PendingVideoExport entry(root() / "full.mp4", temp, ::open("/dev/full", O_WRONLY | O_CLOEXEC), now_);
      std::vector<bool> accepted;
      accepted.reserve(std::size_t(slices));
      for (int i = 0; i < slices; ++i) accepted.push_back(entry.append(slice, now_));
      const auto first_refused = std::find(accepted.begin(), accepted.end(), false);
      EXPECT_TRUE(accepted.front()) << slices;
      EXPECT_TRUE(std::all_of(first_refused, accepted.end(), [](bool a) { return !a; })) << slices;
      if (slices > int(kQueuedVideoSlices) + 1) {
        EXPECT_LE(first_refused - accepted.begin(), std::ptrdiff_t(kQueuedVideoSlices) + 1) << slices;
      }
      EXPECT_EQ(entry.persist().error(), kCouldNotSaveVideo) << slices;
    }
    EXPECT_FALSE(fs::exists(temp)) << slices;
    EXPECT_FALSE(fs::exists(root() / "full.mp4")) << slices;
  }
}

TEST_F(VideoExportFiles, FourPendingAtMostAndIdleOnesArePurged) {
  exports_.now = [this] { return now_; };
  for (int i = 0; i < 4; ++i) begin("v" + std::to_string(i) + ".mp4");
  EXPECT_EQ(begin_video_export_job(exports_, root() / "fifth.mp4").error(), kCouldNotSaveVideo);
  EXPECT_EQ(exports_.pending.lock().value()->size(), 4u);
  now_ += std::chrono::seconds(299);
  EXPECT_FALSE(begin_video_export_job(exports_, root() / "fifth.mp4"));
  now_ += std::chrono::seconds(1);
  EXPECT_TRUE(begin_video_export_job(exports_, root() / "fifth.mp4"));
  EXPECT_EQ(exports_.pending.lock().value()->size(), 1u);
  // What is still pending at exit goes with it.
  discard_pending_video_exports(exports_);
  EXPECT_EQ(temporaries(), 0u);
}

// An export killed at any moment leaves the old file whole and no temporary behind; a stale
// temporary (from a file system without unnamed files) is swept by the next export there.
TEST_F(VideoExportFiles, AKilledExportLeavesNothingBehind) {
  std::ofstream(root() / "clip.mp4") << "the old video";
  kel::testing::kill_writer_repeatedly(
      40,
      [this](std::uint64_t) {
        VideoExports exports;
        auto receipt = begin_video_export_job(exports, root() / "clip.mp4");
        if (!receipt) return false;
        auto slice = bytes(kMaxVideoSlice);
        for (int i = 0; i < 8; ++i)
          if (!append_video_export(exports, *receipt, slice)) return false;
        auto entry = take_video_export(exports, *receipt);
        return entry && finish_video_export_job(std::move(*entry)).has_value();
      },
      [this](int trial) {
        const auto now = read(root() / "clip.mp4");
        EXPECT_TRUE(now == "the old video" || now.size() == 8 * kMaxVideoSlice) << trial;
        // Only the moment between naming the file and its rename can leave a temporary, which
        // the next export there sweeps at once: no export of this run holds it.
        for (const auto& e : fs::directory_iterator(root())) {
          if (!e.path().filename().string().starts_with(kVideoTempPrefix)) continue;
          begin("other.mp4");
          break;
        }
        EXPECT_EQ(temporaries(), 0u) << trial;
      });

  // Only temporaries of this program's form go: stale ones, and recent ones no export at work
  // holds (one that does: ABeginSweepsAKilledRunsTemporaryButNoneAtWork).
  const auto stale = root() / (std::string(kVideoTempPrefix) + "Ab12Cd");
  const auto recent = root() / (std::string(kVideoTempPrefix) + "Ef34Gh");
  const auto other = root() / (std::string(kVideoTempPrefix) + "kept");
  for (const auto& path : {stale, recent, other}) std::ofstream(path) << "left";
  for (const auto& path : {stale, other}) fs::last_write_time(path, fs::file_time_type::clock::now() - kStaleVideoTemporary);
  begin("next.mp4");
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_FALSE(fs::exists(recent));
  EXPECT_TRUE(fs::exists(other)) << "not a name of ours";
}

TEST_F(VideoExportFiles, AnUnusableLockStopsEveryExport) {
  std::string receipt = begin("clip.mp4");
  exports_.pending.lock()->poison();
  auto slice = bytes(4);
  EXPECT_EQ(append_video_export(exports_, receipt, slice).error(), kCouldNotSaveVideo);
  EXPECT_EQ(abort_video_export(exports_, receipt).error(), kCouldNotSaveVideo);
  EXPECT_EQ(begin_video_export_job(exports_, root() / "b.mp4").error(), kCouldNotSaveVideo);
}

TEST_F(VideoExportFiles, SavedListAndReopening) {
  auto save = [&](const std::string& name) {
    std::string receipt = begin(name);
    auto slice = bytes(8);
    EXPECT_TRUE(append_video_export(exports_, receipt, slice));
    auto saved = finish(receipt);
    EXPECT_TRUE(saved) << name;
    return saved.value_or("");
  };
  std::string video = save("news.mp4");
  save("news.mp4");
  EXPECT_EQ(exports_.saved.lock().value()->size(), 1u);
  fs::create_directory(root() / "sub");
  const std::string dotted = (root() / "sub" / ".." / "news.mp4").string();
  struct Case {
    std::string path;
    bool folder;
    std::string want;
  };
  save("archive.zip");
  save(".mp4");
  std::ofstream(root() / "unsaved.mp4") << "x";
  const Case cases[] = {
      {video, false, fs::canonical(video).string()},
      {video, true, fs::canonical(root()).string()},
      {dotted, false, fs::canonical(video).string()},
      {(root() / "archive.zip").string(), false, std::string(kCouldNotSaveVideo)},
      {(root() / "archive.zip").string(), true, std::string(kCouldNotSaveVideo)},
      {(root() / ".mp4").string(), false, std::string(kCouldNotSaveVideo)},
      {(root() / "unsaved.mp4").string(), false, std::string(kCouldNotSaveVideo)},
  };
  for (const auto& c : cases) {
    auto r = resolve_saved_video(exports_, c.path, c.folder);
    EXPECT_EQ(r ? r->string() : r.error(), c.want) << c.path;
  }
  fs::remove(video);
  EXPECT_EQ(resolve_saved_video(exports_, video, false).error(), kCouldNotSaveVideo);
  // 128 newer saves push the first one out.
  std::string first = save("first.mp4");
  for (int i = 0; i < 128; ++i) save("n" + std::to_string(i) + ".mp4");
  EXPECT_EQ(exports_.saved.lock().value()->size(), kMaxSavedVideos);
  EXPECT_EQ(resolve_saved_video(exports_, first, false).error(), kCouldNotSaveVideo);
  EXPECT_TRUE(resolve_saved_video(exports_, (root() / "n0.mp4").string(), false));
}

}  // namespace
}  // namespace kel::exports
