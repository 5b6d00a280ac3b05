// The system's audio capture through PortAudio. Every PortAudio call of the program goes
// through one lock (the library is not thread-safe across initialisation); the stream callback
// itself takes no lock. The library is initialised for each device lookup and ended when the
// device and its streams are gone, so a microphone plugged in later is seen at the next start.
// A lookup is bounded (bounded_call.hpp): a sound server that never answers means no microphone.
#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>

#include "kelvanto/core/dynamic_library.hpp"
#include "kelvanto/stt/audio_host.hpp"
#include "kelvanto/stt/bounded_call.hpp"

namespace kel::stt {

namespace {

// PortAudio, with JACK and ALSA behind it, is opened when a device is first looked for: loaded at
// start it delayed every start's first frame.
struct PortAudio {
  decltype(&::Pa_Initialize) Initialize;
  decltype(&::Pa_Terminate) Terminate;
  decltype(&::Pa_GetDefaultInputDevice) GetDefaultInputDevice;
  decltype(&::Pa_GetDeviceInfo) GetDeviceInfo;
  decltype(&::Pa_GetErrorText) GetErrorText;
  decltype(&::Pa_GetLastHostErrorInfo) GetLastHostErrorInfo;
  decltype(&::Pa_OpenStream) OpenStream;
  decltype(&::Pa_SetStreamFinishedCallback) SetStreamFinishedCallback;
  decltype(&::Pa_StartStream) StartStream;
  decltype(&::Pa_AbortStream) AbortStream;
  decltype(&::Pa_CloseStream) CloseStream;
};

// nullptr when the library or one of its functions is missing.
const PortAudio* portaudio_functions() {
  return library_functions<PortAudio>(KEL_PORTAUDIO_LIBRARY, [](void* l, PortAudio& p) {
    return bind_symbol(l, p.Initialize, "Pa_Initialize") && bind_symbol(l, p.Terminate, "Pa_Terminate") &&
           bind_symbol(l, p.GetDefaultInputDevice, "Pa_GetDefaultInputDevice") &&
           bind_symbol(l, p.GetDeviceInfo, "Pa_GetDeviceInfo") && bind_symbol(l, p.GetErrorText, "Pa_GetErrorText") &&
           bind_symbol(l, p.GetLastHostErrorInfo, "Pa_GetLastHostErrorInfo") &&
           bind_symbol(l, p.OpenStream, "Pa_OpenStream") &&
           bind_symbol(l, p.SetStreamFinishedCallback, "Pa_SetStreamFinishedCallback") &&
           bind_symbol(l, p.StartStream, "Pa_StartStream") && bind_symbol(l, p.AbortStream, "Pa_AbortStream") &&
           bind_symbol(l, p.CloseStream, "Pa_CloseStream");
  });
}

bool loaded() { return portaudio_functions() != nullptr; }

// Used only once loaded() has succeeded.
const PortAudio& pa() { return *portaudio_functions(); }

std::string pa_text(PaError err) {
  if (err == paUnanticipatedHostError) {
    const PaHostErrorInfo* info = pa().GetLastHostErrorInfo();
    if (info && info->errorText && info->errorText[0]) return info->errorText;
  }
  return pa().GetErrorText(err);
}

struct Session {
  explicit Session(std::shared_ptr<std::mutex> lock) : lock(std::move(lock)) {}
  ~Session() {
    std::lock_guard<std::mutex> guard(*lock);
    pa().Terminate();
  }
  std::shared_ptr<std::mutex> lock;
};

struct CallbackData {
  DataCallback data;
  StreamErrorCallback error;
  std::uint16_t channels = 1;
  std::atomic<bool> stopping{false};
};

int on_input(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags,
             void* user) {
  auto* cb = static_cast<CallbackData*>(user);
  if (input) cb->data(input, static_cast<std::size_t>(frames) * cb->channels);
  return paContinue;
}

// PortAudio reports no stream errors as such; a stream that ends without being stopped lost
// its device.
void on_finished(void* user) {
  auto* cb = static_cast<CallbackData*>(user);
  if (!cb->stopping.load()) cb->error(std::string(kDeviceGoneText));
}

class PaStreamHandle final : public InputStream {
 public:
  PaStreamHandle(std::shared_ptr<Session> session, PaStream* stream, std::unique_ptr<CallbackData> callbacks)
      : session_(std::move(session)), stream_(stream), callbacks_(std::move(callbacks)) {}
  ~PaStreamHandle() override {
    callbacks_->stopping = true;
    std::lock_guard<std::mutex> guard(*session_->lock);
    // Closing waits for the callback thread, so nothing runs once this returns.
    pa().AbortStream(stream_);
    pa().CloseStream(stream_);
  }
  Status play() override {
    std::lock_guard<std::mutex> guard(*session_->lock);
    PaError err = pa().StartStream(stream_);
    if (err == paNoError) return {};
    if (err == paDeviceUnavailable) return fail(std::string(kStreamDeviceGoneText));
    return fail(backend_error_text(pa_text(err)));
  }

 private:
  std::shared_ptr<Session> session_;
  PaStream* stream_;
  std::unique_ptr<CallbackData> callbacks_;
};

class PaDevice final : public InputDevice {
 public:
  PaDevice(std::shared_ptr<Session> session, PaDeviceIndex index) : session_(std::move(session)), index_(index) {}

  Result<InputConfig> default_input_config() override {
    std::lock_guard<std::mutex> guard(*session_->lock);
    const PaDeviceInfo* info = pa().GetDeviceInfo(index_);
    if (!info) return fail(std::string(kDeviceGoneText));
    if (info->maxInputChannels < 1) return fail("The requested stream type is not supported by the device.");
    InputConfig config;
    config.sample_rate = static_cast<std::uint32_t>(info->defaultSampleRate);
    // Sound servers announce dozens of channels for their default device; a microphone is
    // mono or stereo, and mixing silent channels in would only lower the level.
    config.channels = static_cast<std::uint16_t>(std::min(info->maxInputChannels, 2));
    // PortAudio converts to the format asked for; float needs no conversion here.
    config.format = SampleFormat::F32;
    return config;
  }

  Result<std::unique_ptr<InputStream>> build_input_stream(const InputConfig& config, DataCallback data,
                                                          StreamErrorCallback error) override {
    auto callbacks = std::make_unique<CallbackData>();
    callbacks->data = std::move(data);
    callbacks->error = std::move(error);
    callbacks->channels = config.channels == 0 ? 1 : config.channels;
    std::lock_guard<std::mutex> guard(*session_->lock);
    const PaDeviceInfo* info = pa().GetDeviceInfo(index_);
    if (!info) return fail(std::string(kDeviceGoneText));
    PaStreamParameters params{};
    params.device = index_;
    params.channelCount = callbacks->channels;
    params.sampleFormat = paFloat32;
    params.suggestedLatency = info->defaultLowInputLatency;
    PaStream* stream = nullptr;
    PaError err = pa().OpenStream(&stream, &params, nullptr, config.sample_rate, paFramesPerBufferUnspecified,
                                paNoFlag, on_input, callbacks.get());
    switch (err) {
      case paNoError: break;
      case paInvalidDevice:
      case paDeviceUnavailable: return fail(std::string(kDeviceGoneText));
      case paInvalidChannelCount:
      case paInvalidSampleRate:
      case paSampleFormatNotSupported:
      case paBadIODeviceCombination: return fail("The requested stream configuration is not supported by the device.");
      // Arguments the device's host interface refuses as such.
      case paInvalidFlag:
      case paBufferTooBig:
      case paBufferTooSmall:
      case paIncompatibleHostApiSpecificStreamInfo:
        return fail("The requested device does not support this capability (invalid argument)");
      default: return fail(backend_error_text(pa_text(err)));
    }
    pa().SetStreamFinishedCallback(stream, on_finished);
    return std::unique_ptr<InputStream>(std::make_unique<PaStreamHandle>(session_, stream, std::move(callbacks)));
  }

 private:
  std::shared_ptr<Session> session_;
  PaDeviceIndex index_;
};

// How long a device lookup may take. Looking up initialises PortAudio, which asks JACK, ALSA
// and the sound server behind it; that takes well under a second even on a busy machine.
constexpr std::chrono::milliseconds kLookupLimit{5000};
// What a lookup running at exit is given to end.
constexpr std::chrono::milliseconds kExitGrace{2000};

struct Lookup {
  bool initialized = false;
  PaDeviceIndex index = paNoDevice;
};

class PortAudioHost final : public AudioHost {
 public:
  std::unique_ptr<InputDevice> default_input_device() override {
    auto lock = lock_;
    std::optional<Lookup> found = calls_.run<Lookup>(
        [lock] {
          std::lock_guard<std::mutex> guard(*lock);
          if (!loaded() || pa().Initialize() != paNoError) return Lookup{};
          return Lookup{true, pa().GetDefaultInputDevice()};
        },
        [lock](Lookup&& late) {
          if (!late.initialized) return;
          std::lock_guard<std::mutex> guard(*lock);
          pa().Terminate();
        });
    if (!found) {
      static std::atomic<bool> told{false};
      if (!calls_.finished() && !told.exchange(true))
        std::fprintf(stderr,
                     "[kelvanto-stt] the sound system did not answer within %lld s; no microphone is used until it "
                     "does\n",
                     static_cast<long long>(kLookupLimit.count() / 1000));
      return nullptr;
    }
    if (!found->initialized) return nullptr;
    auto session = std::make_shared<Session>(lock_);  // ends the library use with the last holder
    if (found->index == paNoDevice) return nullptr;
    return std::make_unique<PaDevice>(std::move(session), found->index);
  }

  void finish() override { calls_.finish(kExitGrace); }

 private:
  std::shared_ptr<std::mutex> lock_ = std::make_shared<std::mutex>();
  BoundedCalls calls_{kLookupLimit};
};

}  // namespace

std::shared_ptr<AudioHost> system_audio_host() { return std::make_shared<PortAudioHost>(); }

}  // namespace kel::stt
