// Resampling a recording to 16 kHz against a plain loop of the same rule, and whisper.cpp's
// time on 3 s of audio with the weightless test model (the encoder's cost, since its decoder
// has nothing to say) at 1, 2 and 4 threads.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "kelvanto/stt/testing/test_model.hpp"
#include "kelvanto/stt/transcription.hpp"

namespace {

std::vector<float> tone(std::size_t n) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = 0.3f * std::sin(static_cast<float>(i) * 0.0627f);
  return out;
}

// The baseline: the same linear rule written the obvious way, with float positions.
std::vector<float> plain_loop(const std::vector<float>& s, std::uint32_t rate, std::size_t m) {
  std::vector<float> out(m);
  const float step = static_cast<float>(rate) / 16000.0f;
  for (std::size_t i = 0; i < m; ++i) {
    const float pos = static_cast<float>(i) * step;
    const std::size_t k = static_cast<std::size_t>(pos);
    const std::size_t k1 = std::min(k + 1, s.size() - 1);
    const float f = pos - static_cast<float>(k);
    out[i] = s[k] + f * (s[k1] - s[k]);
  }
  return out;
}

void BM_ResampleLinear(benchmark::State& st) {
  const auto rate = static_cast<std::uint32_t>(st.range(0));
  const auto input = tone(rate * 10);  // ten seconds
  const std::size_t m = input.size() * 16000 / rate;
  for (auto _ : st) benchmark::DoNotOptimize(kel::stt::resample_linear(input, rate, m));
  st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * m));
}
BENCHMARK(BM_ResampleLinear)->Arg(44100)->Arg(48000)->Unit(benchmark::kMillisecond);

void BM_ResamplePlainLoop(benchmark::State& st) {
  const auto rate = static_cast<std::uint32_t>(st.range(0));
  const auto input = tone(rate * 10);
  const std::size_t m = input.size() * 16000 / rate;
  for (auto _ : st) benchmark::DoNotOptimize(plain_loop(input, rate, m));
  st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * m));
}
BENCHMARK(BM_ResamplePlainLoop)->Arg(44100)->Arg(48000)->Unit(benchmark::kMillisecond);

void BM_WhisperTestModel3s(benchmark::State& st) {
  const auto model = std::filesystem::temp_directory_path() / "kel-bench-test-model.bin";
  kel::stt::testing::write_test_model(model);
  const auto samples = tone(3 * 16000);
  for (auto _ : st) {
    auto text = kel::stt::transcribe_samples(model, samples, static_cast<int>(st.range(0)));
    if (!text) st.SkipWithError(text.error().c_str());
  }
  std::filesystem::remove(model);
}
BENCHMARK(BM_WhisperTestModel3s)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
