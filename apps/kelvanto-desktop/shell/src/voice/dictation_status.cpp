/*
 * Gathers the voice input status and turns it into the JSON the commands answer with, and ties the
 * DictationState to the app's lifetime. Registration has to come before the commands are used,
 * since they look the state up in the app. Shutdown stops the state's work at exit.
 */
#include "kelvanto/core/state_dir.hpp"
#include "kelvanto/stt/model_files.hpp"
#include "voice/voice.hpp"

namespace kel::voice {

DictationStatus dictation_status(stt::DictationState& state) {
  const stt::VoiceModelStatus model = stt::voice_model_status(state);
  // Not const, so that its strings can be moved into the status below; support must not be read
  // after that.
  stt::VoiceSupport support = state.voice_support();
  DictationStatus status;
  status.recording = model.recording;
  status.model_installed = model.model_installed;
  status.model_verified = model.model_verified;
  status.test_passed = model.test_passed;
  status.download_in_progress = model.download_in_progress;
  status.model_name = model.model_name;
  status.model_bytes = model.model_bytes;
  status.supported = support.supported;
  status.device_summary = std::move(support.device_summary);
  status.compatibility_reason = std::move(support.compatibility_reason);
  return status;
}

kel::json::Json to_json(const DictationStatus& status) {
  kel::json::Json out;
  out["recording"] = status.recording;
  out["model_installed"] = status.model_installed;
  out["model_verified"] = status.model_verified;
  out["test_passed"] = status.test_passed;
  out["download_in_progress"] = status.download_in_progress;
  out["model_name"] = status.model_name;
  out["model_bytes"] = status.model_bytes;
  out["supported"] = status.supported;
  out["device_summary"] = status.device_summary;
  // A missing reason is written as null, so the key is present in every status.
  out["compatibility_reason"] = status.compatibility_reason ? kel::json::Json(*status.compatibility_reason) : nullptr;
  return out;
}

Status register_dictation_state(fw::App& app) {
  auto state = stt::new_dictation_state(kel::resolve_state_dir() / "models");
  // On failure nothing is managed, and the voice commands then reject because they find no state.
  if (!state) return fail(state.error());
  app.manage(std::move(*state));
  return {};
}

void shutdown_dictation_at_exit(fw::App& app) {
  // Without a registered state there is nothing to stop, so a failed registration does no harm at
  // exit.
  if (auto state = app.state<stt::DictationState>()) state->shutdown();
}

}  // namespace kel::voice
