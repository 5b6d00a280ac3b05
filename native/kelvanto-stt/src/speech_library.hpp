#pragma once
// The speech library's functions the program calls. The library (with ggml and OpenMP behind it)
// is opened from "speech" when a dictation first needs it: linked, the loader mapped and
// relocated it on every start, before the first frame.
#include <ggml-backend.h>
#include <whisper.h>

namespace kel::stt {

struct SpeechLibrary {
  decltype(&::whisper_log_set) log_set;
  decltype(&::ggml_backend_load) backend_load;
  decltype(&::whisper_context_default_params) context_default_params;
  decltype(&::whisper_full_default_params) full_default_params;
  decltype(&::whisper_init_from_file_with_params_no_state) init_from_file_no_state;
  decltype(&::whisper_init_state) init_state;
  decltype(&::whisper_full_with_state) full_with_state;
  decltype(&::whisper_full_n_segments_from_state) n_segments;
  decltype(&::whisper_full_get_segment_text_from_state) segment_text;
  decltype(&::whisper_free_state) free_state;
  decltype(&::whisper_free) free;
};

// The library's functions; only once load_speech_engine() has succeeded.
const SpeechLibrary& speech_library();

}  // namespace kel::stt
