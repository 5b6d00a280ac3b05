#pragma once
// Voice input as the rest of the program sees it: the ten commands, the managed DictationState
// registered at setup and shut down at exit, and the status record the commands answer.
#include <optional>
#include <string>

#include "bridge/command.hpp"
#include "kelvanto/core/result.hpp"
#include "kelvanto/stt/dictation_state.hpp"

namespace kel::voice {

struct DictationStatus {
  bool recording = false;
  bool model_installed = false;
  bool model_verified = false;
  bool test_passed = false;
  bool download_in_progress = false;
  const char* model_name = nullptr;
  std::uint64_t model_bytes = 0;
  bool supported = false;
  std::string device_summary;
  std::optional<std::string> compatibility_reason;
};

// A fresh status: the model files and flags, then the support gate (probed on the first read).
DictationStatus dictation_status(stt::DictationState& state);
kel::json::Json to_json(const DictationStatus& status);

kel::bridge::CommandGroup voice_commands();

// Builds DictationState for the models folder of the state directory, starts its audio worker
// and registers it; fails only when the worker thread cannot be started.
Status register_dictation_state(fw::App& app);
// At exit: a running recording is released and the worker ends.
void shutdown_dictation_at_exit(fw::App& app);

}  // namespace kel::voice
