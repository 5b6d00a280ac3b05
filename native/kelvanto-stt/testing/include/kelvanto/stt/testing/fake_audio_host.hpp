#pragma once
// A scripted audio capture facility: a device or none, a default configuration or its error,
// failures to build or to play, and blocks fed by the test on its own thread as if they came
// from the stream thread. A released stream takes no more blocks.
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kelvanto/stt/audio_host.hpp"

namespace kel::stt::testing {

class FakeAudioHost : public AudioHost, public std::enable_shared_from_this<FakeAudioHost> {
 public:
  struct Script {
    bool has_device = true;
    InputConfig config{48000, 1, SampleFormat::F32};
    std::optional<std::string> config_error{};
    std::optional<std::string> build_error{};
    std::optional<std::string> play_error{};
  };

  FakeAudioHost() = default;
  explicit FakeAudioHost(Script script) : script_(std::move(script)) {}

  void set_script(Script script);
  std::unique_ptr<InputDevice> default_input_device() override;

  // Hands one interleaved block to the running stream; false when no stream is playing.
  template <class T>
  bool feed(std::span<const T> block) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!data_) return false;
    data_(block.data(), block.size());
    return true;
  }
  // The running stream reports an error.
  bool fail_stream(const std::string& description);

  int streams_built() const;
  int streams_alive() const;

 private:
  friend class FakeDevice;
  friend class FakeStream;
  mutable std::mutex mutex_;
  Script script_;
  DataCallback data_;  // the playing stream's callback
  StreamErrorCallback error_;
  int built_ = 0;
  int alive_ = 0;
};

}  // namespace kel::stt::testing
