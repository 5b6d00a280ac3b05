// Resampling a recording to 16 kHz against a plain loop of the same rule. (The speech library's
// own time is compared by run-voice-bench, against a build of the library for this machine.)
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "kelvanto/stt/transcription.hpp"
#include "ratio_reporter.hpp"

namespace {

// The phase advances 0.0627 radians per sample whatever the rate, so a cycle takes about 100
// samples: roughly 440 Hz at 44100 and 479 Hz at 48000. Both resamplers get the same input for a
// given rate.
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
    // At 44100 the step is 2.75625, so output 1 lies at 2.75625: k is 2, f is 0.75625, and the
    // result is about three quarters of the way from s[2] to s[3]. At 48000 the step is exactly 3,
    // so f is 0 and every third sample is copied.
    const float pos = static_cast<float>(i) * step;
    const std::size_t k = static_cast<std::size_t>(pos);
    // Keeps the right-hand neighbour inside the input when k is the last sample. The input must
    // not be empty, since size() - 1 would wrap around.
    const std::size_t k1 = std::min(k + 1, s.size() - 1);
    const float f = pos - static_cast<float>(k);
    out[i] = s[k] + f * (s[k1] - s[k]);
  }
  return out;
}

void resample_ours(benchmark::State& st, std::uint32_t rate) {
  const auto input = tone(rate * 10);  // ten seconds
  // Multiplying before dividing keeps the integer result exact: 441000 * 16000 / 44100 and 480000
  // * 16000 / 48000 both give 160000 output samples.
  const std::size_t m = input.size() * 16000 / rate;
  for (auto _ : st) benchmark::DoNotOptimize(kel::stt::resample_linear(input, rate, m));
  st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * m));
}

void resample_plain(benchmark::State& st, std::uint32_t rate) {
  const auto input = tone(rate * 10);
  const std::size_t m = input.size() * 16000 / rate;
  for (auto _ : st) benchmark::DoNotOptimize(plain_loop(input, rate, m));
  st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * m));
}

}  // namespace

int main(int argc, char** argv) {
  for (std::uint32_t rate : {44100u, 48000u}) {
    const std::string hz = std::to_string(rate);
    // The reporter is asked for these same names after the run, so a change here must be repeated
    // in the lookups below.
    benchmark::RegisterBenchmark(("Resample/ours/" + hz).c_str(), resample_ours, rate)
        ->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark(("Resample/plain_loop/" + hz).c_str(), resample_plain, rate)
        ->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  kel::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nResampler speed as a share of the plain loop's (goal: about 1):\n");
  for (const char* rate : {"44100", "48000"}) {
    const double ours = reporter.time(std::string("Resample/ours/") + rate);
    const double plain = reporter.time(std::string("Resample/plain_loop/") + rate);
    // Speed is the inverse of time, hence plain over ours: 2 ms against 4 ms prints 0.50. A rate
    // lacking a positive time for either side is left out.
    if (ours > 0 && plain > 0) std::printf("  %s Hz: %.2f\n", rate, plain / ours);
  }
  benchmark::Shutdown();
  return 0;
}
