#pragma once
// The audio capture facility as the worker uses it: the default input device, its default
// input configuration, building and playing an input stream. Releasing a stream stops the
// capture; no callback of it runs once the release has returned. PortAudio implements it in the
// program; a fake host scripts it in tests.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "kelvanto/core/result.hpp"

namespace kel::stt {

enum class SampleFormat { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

std::string_view sample_format_name(SampleFormat format);

struct InputConfig {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::F32;
};

// One block of interleaved samples of the stream's format: `count` samples, frame after frame.
using DataCallback = std::function<void(const void* samples, std::size_t count)>;
// A running stream's error, as the facility describes it.
using StreamErrorCallback = std::function<void(const std::string& description)>;

class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual Status play() = 0;
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  virtual Result<InputConfig> default_input_config() = 0;
  virtual Result<std::unique_ptr<InputStream>> build_input_stream(const InputConfig& config, DataCallback data,
                                                                  StreamErrorCallback error) = 0;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  // None when the system has no default input device, or its sound system does not answer.
  virtual std::unique_ptr<InputDevice> default_input_device() = 0;
  // At exit: lookups still waiting give up, and none starts any more.
  virtual void finish() {}
};

// The facility's descriptions that fill the worker's error sentences.
inline constexpr std::string_view kDeviceGoneText =
    "The requested device is no longer available. For example, it has been unplugged.";
inline constexpr std::string_view kStreamDeviceGoneText = "the device associated with the stream is no longer available";
std::string backend_error_text(std::string_view detail);

// The system's default audio host (PortAudio).
std::shared_ptr<AudioHost> system_audio_host();

}  // namespace kel::stt
