// The chunker beside SHA-256 and memcpy over one 256 MiB buffer (the chunker must keep up with
// the digest that follows it), and the share of an installer that synthetic releases download.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>

#include "kelvanto/updater/block_map.hpp"
#include "kelvanto/updater/fastcdc.hpp"
#include "kelvanto/updater/plan.hpp"
#include "synthetic.hpp"

namespace {

using kel::updater::Bytes;
namespace synthetic = kel::updater::synthetic;

// The 256 MiB are generated on the first call and then shared by the chunking, SHA-256 and memcpy
// benchmarks, so their rates compare directly. Each of them takes the reference before its timed
// loop, which keeps the generation out of the measurement.
const Bytes& buffer() {
  static const Bytes b = synthetic::random_bytes(256u << 20, 42);
  return b;
}

void BM_FastCdcChunking(benchmark::State& state) {
  const Bytes& data = buffer();
  for (auto _ : state) {
    std::size_t chunks = 0;
    // The callback does no more than count, so the time is that of finding the boundaries. Passing
    // the count to DoNotOptimize keeps the compiler from treating it as unused.
    kel::updater::fastcdc::for_each_chunk(data, [&](std::size_t, std::size_t) { ++chunks; });
    benchmark::DoNotOptimize(chunks);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_Sha256(benchmark::State& state) {
  const Bytes& data = buffer();
  unsigned char md[EVP_MAX_MD_SIZE];
  for (auto _ : state) {
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(md);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_Memcpy(benchmark::State& state) {
  const Bytes& data = buffer();
  Bytes out(data.size());
  for (auto _ : state) {
    std::memcpy(out.data(), data.data(), data.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

// These values travel as the benchmark's "release" argument and are cast back in BM_Plan. A new
// one needs both an Arg in the registration and a case in the switch; without the case, next stays
// empty and the share would be divided by zero.
enum Release { FiveInsertions, OnePercentClusters, AppendedTail, NewData };

void BM_Plan(benchmark::State& state) {
  static const Bytes base = synthetic::random_bytes(64u << 20, 2024);
  const auto kind = static_cast<Release>(state.range(0));
  Bytes next;
  switch (kind) {
    case FiveInsertions: next = synthetic::with_insertions(base, 5, 1024, 1); break;
    case OnePercentClusters: next = synthetic::with_clustered_changes(base, 0.01, 16, 2); break;
    case AppendedTail: next = synthetic::with_tail(base, 1u << 20, 3); break;
    case NewData: next = synthetic::random_bytes(64u << 20, 9999); break;
  }
  // The map is made once, ahead of the loop, so only the planning is timed.
  const auto map = kel::updater::make_block_map(next);
  double share = 1.0;  // a refused plan means a full download
  std::size_t ranges = 0;
  for (auto _ : state) {
    auto plan = kel::updater::plan_incremental_reconstruction(map, base);
    if (plan) {
      share = static_cast<double>(plan->missing_bytes) / static_cast<double>(next.size());
      ranges = plan->ranges.size();
    }
    benchmark::DoNotOptimize(plan);
  }
  state.counters["downloaded_share"] = share;
  state.counters["ranges"] = static_cast<double>(ranges);
  // Throughput counts the bytes of base, not of next, so the four releases are rated against the
  // same 64 MiB.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * base.size()));
  // For a 64 MiB installer 2 % is about 1.28 MiB, or some 262 KiB for each of the five insertions.
  // A refused plan fails here too, because share is then still 1.0.
  if (kind == FiveInsertions && share > 0.02) state.SkipWithError("five insertions download more than 2 %");
}

BENCHMARK(BM_FastCdcChunking)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Sha256)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Plan)
    ->ArgName("release")
    ->Arg(FiveInsertions)
    ->Arg(OnePercentClusters)
    ->Arg(AppendedTail)
    ->Arg(NewData)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

// Stays outside the unnamed namespace because the macro defines main, which has to be global.
BENCHMARK_MAIN();
