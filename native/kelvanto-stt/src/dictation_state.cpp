/*
 * Builds the shared voice-input state, starts the audio worker on it and ends that worker again.
 * The worker gets its own shares of the recording flag, the level slot and the host, while callers
 * reach it through `audio_commands`. Shutdown may run more than once, explicitly and then from the
 * destructor.
 */
#include "kelvanto/stt/dictation_state.hpp"

#include <system_error>

#include "kelvanto/core/fs.hpp"
#include "kelvanto/stt/model_files.hpp"

namespace kel::stt {

DictationState::~DictationState() { shutdown(); }

VoiceSupport DictationState::voice_support() {
  std::lock_guard<std::mutex> lock(support_mutex_);
  if (supported_) return *supported_;
  VoiceSupport answer = detect_support_();
  if (answer.supported) supported_ = answer;
  return answer;
}

void DictationState::shutdown() {
  // The order matters: finishing the host frees a worker stuck in a device lookup, closing the
  // channel ends its loop, and only then can the join return.
  if (host_) host_->finish();
  audio_commands.close();
  // Callers take turns here, and a later one finds the thread no longer joinable and skips the
  // join.
  std::lock_guard<std::mutex> lock(worker_mutex_);
  if (worker_.joinable()) worker_.join();
}

VoiceSupport detect_voice_input_support(AudioHost& host) {
  std::string os_release;
  // The first readable file wins; if neither can be read, the text stays empty and the name falls
  // back to "Linux".
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    if (auto text = kel::read_file(path)) {
      os_release = std::move(*text);
      break;
    }
  }
  return linux_voice_support(os_release, host.default_input_device() != nullptr);
}

float measure_input_level(DictationState& state) { return measure_input_level(*state.level_source); }

Result<std::shared_ptr<DictationState>> new_dictation_state(const std::filesystem::path& models_dir,
                                                            std::shared_ptr<AudioHost> host,
                                                            std::function<VoiceSupport()> detect_support) {
  auto state = std::make_shared<DictationState>();
  auto [sender, receiver] = AudioCommands::make();
  state->audio_commands = std::move(sender);
  state->recording = std::make_shared<RecordingFlag>(false);
  state->level_source = std::make_shared<LevelSlot>();
  state->host_ = host;
  state->model_path = models_dir / kModelFileName;
  state->verified_marker_path = with_model_extension(state->model_path, "bin.verified");
  state->ready_marker_path = with_model_extension(state->model_path, "bin.ready");
  // The default gate captures its own copy of `host`, which must happen before `host` is moved
  // into the thread below.
  state->detect_support_ = detect_support ? std::move(detect_support)
                                          : std::function<VoiceSupport()>([host] { return detect_voice_input_support(*host); });
  // The thread starts last, once the flag and slot it shares exist. If it cannot start, `state` is
  // destroyed on return and its shutdown has no thread to join.
  try {
    state->worker_ = std::thread(run_audio_worker, std::move(receiver), state->recording, state->level_source,
                                 std::move(host));
  } catch (const std::system_error& e) {
    return fail(std::string("failed to spawn thread: ") + e.what());
  }
  return state;
}

}  // namespace kel::stt
