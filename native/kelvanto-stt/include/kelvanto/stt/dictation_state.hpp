#pragma once
// The voice-input state of the run: the request channel to the audio worker, the model's
// paths, the shared recording flag and level source, the download flags, and the support gate
// worked out once on first use.
#include <string_view>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "kelvanto/core/result.hpp"
#include "kelvanto/stt/audio_worker.hpp"
#include "kelvanto/stt/voice_support.hpp"

namespace kel::stt {

class DictationState {
 public:
  static constexpr std::string_view state_name = "DictationState";

  DictationState() = default;
  DictationState(const DictationState&) = delete;
  DictationState& operator=(const DictationState&) = delete;
  // Ends the worker as shutdown() does.
  ~DictationState();

  AudioCommands::Sender audio_commands;
  std::filesystem::path model_path;
  std::filesystem::path verified_marker_path;
  std::filesystem::path ready_marker_path;
  std::shared_ptr<RecordingFlag> recording;
  std::shared_ptr<LevelSlot> level_source;
  std::atomic<bool> download_in_progress{false};
  std::atomic<bool> cancel_requested{false};

  // The gate. Asked again on each read until it answers supported (a microphone plugged in
  // later is found); a supported answer is kept for the run. Concurrent readers wait for the
  // one asking.
  VoiceSupport voice_support();

  // At exit: ends device lookups still waiting (a sound system that does not answer holds no
  // exit), refuses further requests, lets the worker release a running recording, and joins
  // it. Requests after this answer that the worker stopped.
  void shutdown();

 private:
  friend Result<std::shared_ptr<DictationState>> new_dictation_state(const std::filesystem::path&,
                                                                     std::shared_ptr<AudioHost>,
                                                                     std::function<VoiceSupport()>);
  std::shared_ptr<AudioHost> host_;
  std::thread worker_;
  std::mutex worker_mutex_;
  std::mutex support_mutex_;
  std::optional<VoiceSupport> supported_;
  std::function<VoiceSupport()> detect_support_;
};

// Builds the state for the models folder (nothing is created on disk) and starts the audio
// worker on `host`. `detect_support` answers the gate; by default this system's. The only
// failure is a worker thread the system refuses to start ("failed to spawn thread: ...").
Result<std::shared_ptr<DictationState>> new_dictation_state(const std::filesystem::path& models_dir,
                                                            std::shared_ptr<AudioHost> host = system_audio_host(),
                                                            std::function<VoiceSupport()> detect_support = {});

// This system's gate: the os-release name, and whether `host` has a default input device.
VoiceSupport detect_voice_input_support(AudioHost& host);

// The level the page polls.
float measure_input_level(DictationState& state);

}  // namespace kel::stt
