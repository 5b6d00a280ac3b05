// Times the speech library on 3 s of sound with a weightless model of a given shape, with the
// program's parameters: one line per run, in seconds. Built twice: against the program's engine
// (the variant this CPU loads from "speech"), and against a build of the library for this very
// machine, which is the bar the program's engine is measured against.
//   whisper_time MODEL THREADS RUNS
//   whisper_time --write-model small|tiny|base PATH     (the program's build only)
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "whisper_params.hpp"

#ifdef KEL_PROGRAM_ENGINE
#include "kelvanto/stt/speech_engine.hpp"
#include "kelvanto/stt/testing/test_model.hpp"
#endif

namespace {

void quiet(ggml_log_level level, const char* text, void*) {
  if (level == GGML_LOG_LEVEL_ERROR) std::fputs(text, stderr);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef KEL_PROGRAM_ENGINE
  if (argc == 4 && std::string(argv[1]) == "--write-model") {
    using kel::stt::testing::TestModelShape;
    const std::string shape = argv[2];
    kel::stt::testing::write_test_model(argv[3], shape == "base"   ? TestModelShape::Base
                                                 : shape == "tiny" ? TestModelShape::Tiny
                                                                   : TestModelShape::Small);
    return 0;
  }
#endif
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s MODEL THREADS RUNS\n", argv[0]);
    return 2;
  }
  whisper_log_set(quiet, nullptr);
#ifdef KEL_PROGRAM_ENGINE
  auto variant = kel::stt::load_speech_engine();
  if (!variant) {
    std::fprintf(stderr, "%s\n", variant.error().c_str());
    return 1;
  }
#endif
  // What the library found to use on this processor, for the record.
  std::fprintf(stderr, "%s\n", whisper_print_system_info());
  const int threads = std::atoi(argv[2]);
  const int runs = std::atoi(argv[3]);
  std::vector<float> samples(3 * 16000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * std::sin(static_cast<float>(i) * 0.0627f);
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    whisper_context* context = whisper_init_from_file_with_params_no_state(
        argv[1], kel::stt::dictation_context_params(whisper_context_default_params()));
    whisper_state* state = context ? whisper_init_state(context) : nullptr;
    const whisper_full_params params = kel::stt::dictation_full_params(whisper_full_default_params(WHISPER_SAMPLING_GREEDY), threads);
    const int rc = state ? whisper_full_with_state(context, state, params, samples.data(), static_cast<int>(samples.size())) : -1;
    if (state) whisper_free_state(state);
    if (context) whisper_free(context);
    if (rc != 0) {
      std::fprintf(stderr, "transcription failed (%d)\n", rc);
      return 1;
    }
    std::printf("%.4f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    std::fflush(stdout);
  }
  return 0;
}
