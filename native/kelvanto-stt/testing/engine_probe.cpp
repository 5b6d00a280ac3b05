// Loads the speech engine as the program does and transcribes a second of sound with the
// one-layer test model; prints the variant it loaded. Tests run it on emulated processors to show
// that one build runs on any x86-64 CPU and picks the variant that CPU supports.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "kelvanto/stt/speech_engine.hpp"
#include "kelvanto/stt/testing/test_model.hpp"
#include "kelvanto/stt/transcription.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: stt_engine_probe <scratch folder>\n");
    return 2;
  }
  auto variant = kel::stt::load_speech_engine();
  if (!variant) {
    std::fprintf(stderr, "%s\n", variant.error().c_str());
    return 1;
  }
  std::printf("variant: %s\n", variant->c_str());
  const auto model = std::filesystem::path(argv[1]) / "probe-model.bin";
  kel::stt::testing::write_test_model(model);
  std::vector<float> second(16000);
  for (std::size_t i = 0; i < second.size(); ++i) second[i] = 0.2f * std::sin(static_cast<float>(i) * 0.05f);
  auto text = kel::stt::transcribe_samples(model, second, 1);
  std::filesystem::remove(model);
  if (!text) {
    std::fprintf(stderr, "%s\n", text.error().c_str());
    return 1;
  }
  std::printf("transcribed\n");
  return 0;
}
