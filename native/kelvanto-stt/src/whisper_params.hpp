#pragma once
// The speech library's parameters for a dictation: CPU only, one greedy pass in English with
// blanks suppressed, set on the library's own defaults (given by the caller: the program asks the
// library it opened at run time, the benchmark's build of the library for this machine its own).
#include <whisper.h>

#include <optional>

namespace kel::stt {

inline whisper_context_params dictation_context_params(whisper_context_params p) {
  p.use_gpu = false;
  p.flash_attn = false;
  p.gpu_device = 0;
  p.dtw_token_timestamps = false;
  p.dtw_aheads_preset = WHISPER_AHEADS_NONE;
  return p;
}

// `p`: the library's defaults for greedy sampling.
inline whisper_full_params dictation_full_params(whisper_full_params p, std::optional<int> threads) {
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
