#pragma once
// The speech library's parameters for a dictation: CPU only, one greedy pass in English with
// blanks suppressed. Shared with the benchmark that times the same call against a build of the
// library for the machine it runs on.
#include <whisper.h>

#include <optional>

namespace kel::stt {

inline whisper_context_params dictation_context_params() {
  whisper_context_params p = whisper_context_default_params();
  p.use_gpu = false;
  p.flash_attn = false;
  p.gpu_device = 0;
  p.dtw_token_timestamps = false;
  p.dtw_aheads_preset = WHISPER_AHEADS_NONE;
  return p;
}

inline whisper_full_params dictation_full_params(std::optional<int> threads) {
  whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  p.greedy.best_of = 1;
  p.language = "en";
  p.translate = false;
  p.print_special = false;
  p.print_progress = false;
  p.print_realtime = false;
  p.suppress_blank = true;
  if (threads) p.n_threads = *threads;
  return p;
}

}  // namespace kel::stt
