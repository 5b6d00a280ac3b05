/*
 * Plays back a scripted microphone for tests. The device hands out the script's configuration or
 * errors and builds streams, and a stream that plays puts its callbacks into the host, where
 * feed() and fail_stream() find them. Host, device and streams share one mutex, which guards the
 * script, the callbacks and the counts.
 */
#include "kelvanto/stt/testing/fake_audio_host.hpp"

namespace kel::stt::testing {

class FakeStream final : public InputStream {
 public:
  FakeStream(std::shared_ptr<FakeAudioHost> host, DataCallback data, StreamErrorCallback error)
      : host_(std::move(host)), data_(std::move(data)), error_(std::move(error)) {}
  ~FakeStream() override {
    // The wait for the lock lets a block being fed finish first; afterwards no callback of this
    // stream can run.
    std::lock_guard<std::mutex> lock(host_->mutex_);
    --host_->alive_;
    // A stream that never played leaves the host's callbacks alone, since they may belong to
    // another stream.
    if (playing_) {
      host_->data_ = nullptr;
      host_->error_ = nullptr;
    }
  }
  Status play() override {
    std::lock_guard<std::mutex> lock(host_->mutex_);
    if (host_->script_.play_error) return fail(*host_->script_.play_error);
    host_->data_ = data_;
    host_->error_ = error_;
    playing_ = true;
    return {};
  }

 private:
  std::shared_ptr<FakeAudioHost> host_;
  DataCallback data_;
  StreamErrorCallback error_;
  bool playing_ = false;
};

class FakeDevice final : public InputDevice {
 public:
  explicit FakeDevice(std::shared_ptr<FakeAudioHost> host) : host_(std::move(host)) {}
  Result<InputConfig> default_input_config() override {
    std::lock_guard<std::mutex> lock(host_->mutex_);
    if (host_->script_.config_error) return fail(*host_->script_.config_error);
    return host_->script_.config;
  }
  Result<std::unique_ptr<InputStream>> build_input_stream(const InputConfig&, DataCallback data,
                                                          StreamErrorCallback error) override {
    {
      std::lock_guard<std::mutex> lock(host_->mutex_);
      if (host_->script_.build_error) return fail(*host_->script_.build_error);
      ++host_->built_;
      ++host_->alive_;
    }
    return std::unique_ptr<InputStream>(std::make_unique<FakeStream>(host_, std::move(data), std::move(error)));
  }

 private:
  std::shared_ptr<FakeAudioHost> host_;
};

void FakeAudioHost::set_script(Script script) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_ = std::move(script);
}

std::unique_ptr<InputDevice> FakeAudioHost::default_input_device() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!script_.has_device) return nullptr;
  }
  // shared_from_this() needs a host owned by a shared_ptr; device and streams then keep it alive.
  return std::make_unique<FakeDevice>(shared_from_this());
}

bool FakeAudioHost::fail_stream(const std::string& description) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!error_) return false;
  // Runs with mutex_ held, so the callback must not call back into the host or release the stream.
  error_(description);
  return true;
}

int FakeAudioHost::streams_built() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return built_;
}

int FakeAudioHost::streams_alive() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return alive_;
}

}  // namespace kel::stt::testing
