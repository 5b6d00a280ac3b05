#pragma once
// The speech library's CPU code comes in one build per x86-64 level (baseline, SSE4.2, AVX,
// AVX2 with FMA and F16C, the AVX-512 families, ...), each a loadable library in the folder
// "speech" beside the executable. The best one this CPU can run is loaded once per run, from
// that folder only: never from the working folder or a path in the environment. The library
// itself is opened from there too, when a dictation first needs it, not at the program's start.
#include <filesystem>
#include <string>

#include "kelvanto/core/result.hpp"

namespace kel::stt {

// "speech" beside the running executable.
std::filesystem::path speech_engine_dir();

// Opens the library and loads the best variant from speech_engine_dir() on the first call; later calls answer the
// same. The variant's name ("x64", "sse42", "haswell", ...), or why none could be loaded (a
// failed load is tried again on the next call).
Result<std::string> load_speech_engine();

}  // namespace kel::stt
