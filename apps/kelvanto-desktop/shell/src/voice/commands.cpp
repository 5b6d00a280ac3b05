/*
 * Puts voice dictation behind bridge commands that the window can invoke. Each command finds the
 * managed DictationState through Args, calls the stt library and answers with JSON, null or a
 * rejection. Work that may take long goes through run_job, and the steps that change the model or
 * start a recording answer with a fresh status through then_status. The two cancel commands and
 * the level reading run directly, so they need not wait behind a job.
 */
#include <charconv>
#include <exception>

#include "kelvanto/stt/model_download.hpp"
#include "kelvanto/stt/transcription.hpp"
#include "voice/voice.hpp"

namespace kel::voice {

namespace {

using kel::bridge::Answer;
using kel::bridge::Args;
using kel::bridge::Command;
using kel::bridge::Mode;
using kel::bridge::reject;
using stt::DictationState;

Answer status_answer(DictationState& state) { return kel::bridge::reply_json(to_json(dictation_status(state))); }

// The asynchronous commands' pattern: the work runs as a blocking job holding its own
// reference to the state; a job that fails or is dropped by the runtime rejects with the
// command's sentence and the runtime's description.
template <class Work>
Answer run_job(Args& args, std::string_view failure, Work work) {
  // A state that was never registered is answered here, before any job is started.
  auto state = args.state<DictationState>();
  if (!state) return state.error();
  auto job = args.app().runtime().spawn_blocking([state = *state, work]() -> Answer { return work(*state); });
  try {
    // Waits for the job. A rejection returned by the work passes through unchanged; only an
    // exception gets the failure sentence in front.
    return job.get();
  } catch (const std::exception& e) {
    return reject(std::string(failure) + e.what());
  }
}

// A step's error ends the command; otherwise the fresh status answers.
Answer then_status(DictationState& state, const Status& step) {
  return step ? status_answer(state) : reject(step.error());
}

Answer get_dictation_status_command(Args& args) {
  return run_job(args, "Voice input status failed: ", [](DictationState& state) { return status_answer(state); });
}

// The order of the checks decides the message: a machine without a usable device hears about that
// even when the model is missing too. The audio worker is asked to start only after both checks
// pass.
Answer start_dictation_command(Args& args) {
  return run_job(args, "Dictation failed to start: ", [](DictationState& state) {
    stt::VoiceSupport support = state.voice_support();
    if (!support.supported) return reject(support.compatibility_reason.value_or(stt::kNotSupportedFallbackText));
    if (!stt::voice_model_status(state).model_verified) return reject("Set up and verify Voice Input in Settings first.");
    return then_status(state, stt::request_start(state.audio_commands));
  });
}

Answer stop_dictation_command(Args& args) {
  return run_job(args, "Dictation stopped unexpectedly: ", [](DictationState& state) {
    // text is tested as a result, not for content: an empty transcript is a success and answers
    // with an empty JSON string.
    auto text = stt::transcribe_recording(state);
    return text ? kel::bridge::reply_json(kel::json::Json(*text)) : reject(text.error());
  });
}

// Answers null whenever the state exists, also when nothing is being recorded.
Answer cancel_dictation_command(Args& args) {
  if (auto state = args.state<DictationState>(); !state)
    return state.error();
  else
    stt::cancel_recording((*state)->audio_commands);
  return kel::bridge::reply_null();
}

Answer dictation_level_command(Args& args) {
  auto state = args.state<DictationState>();
  if (!state) return state.error();
  // The shortest text that reads back as the same 32-bit float.
  char text[32];
  // Formats the float itself: 0.1f gives 0.1, while widening it to double first would give
  // 0.10000000149011612. to_chars writes no terminator, so the string is built from the range up
  // to end. The shortest form of a float fits well within 32 characters.
  auto end = std::to_chars(text, text + sizeof text, stt::measure_input_level(**state)).ptr;
  return Answer::value(std::string(text, end));
}

Answer download_dictation_model_command(Args& args) {
  fw::App& app = args.app();
  // app is a reference, so the captures bind to the App object itself and not to a local of this
  // function. Progress is emitted from inside the job while the command is still waiting.
  return run_job(args, "Voice model download stopped unexpectedly: ", [&app](DictationState& state) {
    auto emit = [&app](std::uint64_t downloaded, std::uint64_t total) {
      kel::json::Json payload;
      payload["downloaded_bytes"] = downloaded;
      payload["total_bytes"] = total;
      app.emit("main", stt::kDownloadProgressEvent, payload);
    };
    return then_status(state, stt::download_voice_model(state, emit));
  });
}

Answer cancel_dictation_model_download_command(Args& args) {
  auto state = args.state<DictationState>();
  if (!state) return state.error();
  // Only leaves a request; the null answer does not mean that a running download has already
  // ended.
  stt::request_model_download_cancel(**state);
  return kel::bridge::reply_null();
}

Answer verify_dictation_model_command(Args& args) {
  return run_job(args, "Voice model verification stopped unexpectedly: ", [](DictationState& state) {
    return then_status(state, stt::verify_and_record_voice_model(state));
  });
}

Answer mark_dictation_test_passed_command(Args& args) {
  return run_job(args, "Voice input test confirmation failed: ", [](DictationState& state) {
    return then_status(state, stt::mark_voice_input_test_passed(state));
  });
}

Answer delete_dictation_model_command(Args& args) {
  return run_job(args, "Voice model deletion failed: ", [](DictationState& state) {
    return then_status(state, stt::delete_voice_model_files(state));
  });
}

// The mode has to fit the function: the Async rows go through run_job, the Sync rows do their work
// in the call itself.
constexpr Command kCommands[] = {
    {"get_dictation_status", Mode::Async, get_dictation_status_command},
    {"start_dictation", Mode::Async, start_dictation_command},
    {"stop_dictation", Mode::Async, stop_dictation_command},
    {"cancel_dictation", Mode::Sync, cancel_dictation_command},
    {"dictation_level", Mode::Sync, dictation_level_command},
    {"download_dictation_model", Mode::Async, download_dictation_model_command},
    {"cancel_dictation_model_download", Mode::Sync, cancel_dictation_model_download_command},
    {"verify_dictation_model", Mode::Async, verify_dictation_model_command},
    {"mark_dictation_test_passed", Mode::Async, mark_dictation_test_passed_command},
    {"delete_dictation_model", Mode::Async, delete_dictation_model_command},
};

}  // namespace

kel::bridge::CommandGroup voice_commands() { return kCommands; }

}  // namespace kel::voice
