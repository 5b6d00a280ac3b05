// Cost of the packaged table over the bare brotli decoder, on the same stored bytes: key lookup
// time, and decompression throughput of lookup() against BrotliDecoderDecompress and a one-call
// streaming decode. Prints table/bare time ratios at the end (goal: at most 1.10).
#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kelvanto/assets/builder.hpp"
#include "kelvanto/assets/lookup.hpp"
#include "ratio_reporter.hpp"

namespace {

using namespace kel::assets;

// Script-like text: repeated syntax with varied identifiers, compressing about as a bundle does.
std::string script_text(std::size_t size, unsigned seed) {
  // The seed is fixed and the standard defines the output of mt19937, so each run builds the same
  // text and its timings can be compared with earlier ones.
  std::mt19937 rng(seed);
  static const char* const kWords[] = {"const", "return", "function", "await", "export", "if", "else", "new"};
  std::string out;
  while (out.size() < size) {
    out += kWords[rng() % 8];
    out += " v" + std::to_string(rng() % 5000) + " = f" + std::to_string(rng() % 300) + "(a, \"k" +
           std::to_string(rng() % 1000) + "\");\n";
  }
  // The loop ends only once the text has reached or passed the size, so the last line is cut here
  // to give exactly `size` bytes.
  out.resize(size);
  return out;
}

// Keeps the low 8 bits of each draw. Brotli finds next to nothing to shorten in such bytes, so
// this payload times the decoder on data that is mostly copied through.
std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

// The name ends the benchmark names that main registers and later asks the reporter for. The key
// must be one that Bench::get() packs, since the benchmarks use the found entry without a check.
struct Payload {
  const char* name;
  std::string key;
};

// get() fills the first two by position, text for index 0 and random bytes for index 1, so their
// order matters. The third is the icon that its loop makes at i = 1.
const Payload kPayloads[] = {
    {"script_1.5MB", "/assets/index-bundle.js"},
    {"binary_2MB", "/design-assets/marketing/scene-result.png"},
    {"icon_1KB", "/design-assets/ui/icon-1.svg"},
};

struct Bench {
  BuiltTable built;
  std::unique_ptr<BuiltTableView> view;
  std::vector<std::string> keys;
  std::map<std::string, std::size_t> plain_size;

  // The table is built once, on the first call, and shared by all benchmarks. They call this
  // before their timing loops, so the build is never part of a measurement.
  static Bench& get() {
    static Bench b = [] {
      std::vector<SourceFile> files;
      files.push_back({kPayloads[0].key, script_text(1'500'000, 1)});
      files.push_back({kPayloads[1].key, random_bytes(2'000'000, 2)});
      // A page-sized key set: hundreds of small icons.
      for (int i = 0; i < 650; ++i)
        files.push_back({"/design-assets/ui/icon-" + std::to_string(i) + ".svg",
                         "<svg xmlns=\"http://www.w3.org/2000/svg\">" + script_text(1000, 100 + i) + "</svg>"});
      Bench b;
      // Keys and plain sizes are noted before the files are moved into build_table; afterwards
      // `files` can no longer be relied on.
      for (const auto& f : files) {
        b.keys.push_back(f.key);
        b.plain_size[f.key] = f.bytes.size();
      }
      b.built = std::move(build_table(std::move(files)).value());
      return b;
    }();
    // The view is made only once `built` sits in the static object, so a view that refers into it
    // cannot be left pointing at the lambda's local.
    if (!b.view) b.view = std::make_unique<BuiltTableView>(b.built);
    return b;
  }
  const PackagedAssetTable& table() const { return view->table(); }
};

void BM_KeyLookup(benchmark::State& state) {
  auto& b = Bench::get();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(b.table().assets.find(b.keys[i]));
    // Walks all 652 keys (2 large files and 650 icons) in turn. Wrapping by comparison keeps a
    // division out of the timed loop.
    if (++i == b.keys.size()) i = 0;
  }
}

void BM_MissingKeyLookup(benchmark::State& state) {
  auto& b = Bench::get();
  const std::string key = "/settings/profile";
  for (auto _ : state) benchmark::DoNotOptimize(b.table().assets.find(key));
}

// The result goes out of scope within each iteration, so releasing it is timed too, as the bare
// loops time freeing their buffers.
void table_lookup(benchmark::State& state, const Payload& p) {
  auto& b = Bench::get();
  for (auto _ : state) {
    auto bytes = lookup(b.table(), p.key);
    benchmark::DoNotOptimize(bytes->data());
  }
  // Throughput counts the unpacked bytes, not the stored ones, in all three decompression
  // benchmarks.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.plain_size[p.key]));
}

// The entry and its plain size are fetched before the loop, leaving allocation, decoding and
// freeing to be timed. The buffer is allocated without being zeroed.
void bare_decompress(benchmark::State& state, const Payload& p) {
  auto& b = Bench::get();
  const AssetEntry* e = b.table().assets.find(p.key);
  const std::size_t size = b.plain_size[p.key];
  for (auto _ : state) {
    std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[size]);
    // The decoder reads the capacity from this variable and writes the decoded length back, so it
    // is set afresh each time.
    std::size_t out_size = size;
    if (BrotliDecoderDecompress(e->data.size(), e->data.data(), &out_size, out.get()) != BROTLI_DECODER_RESULT_SUCCESS)
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void stream_decompress(benchmark::State& state, const Payload& p) {
  auto& b = Bench::get();
  const AssetEntry* e = b.table().assets.find(p.key);
  const std::size_t size = b.plain_size[p.key];
  for (auto _ : state) {
    std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[size]);
    BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    // The call advances both pointers and lowers both counts, so each iteration starts them over.
    std::size_t avail_in = e->data.size(), avail_out = size;
    const std::uint8_t* next_in = e->data.data();
    std::uint8_t* next_out = out.get();
    // All the input and room for the whole output are given at once, so one call must finish; a
    // request for more input or output counts as a failure.
    if (BrotliDecoderDecompressStream(s, &avail_in, &next_in, &avail_out, &next_out, nullptr) !=
        BROTLI_DECODER_RESULT_SUCCESS)
      state.SkipWithError("decode failed");
    BrotliDecoderDestroyInstance(s);
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("KeyLookup/hit", BM_KeyLookup);
  benchmark::RegisterBenchmark("KeyLookup/miss", BM_MissingKeyLookup);
  for (const Payload& p : kPayloads) {
    // Five repetitions are reported as aggregates, of which RatioReporter keeps the median. All
    // three variants use the same unit, so it cancels out in the ratios.
    benchmark::RegisterBenchmark((std::string("Decompress/table_lookup/") + p.name).c_str(), table_lookup, p)
        ->Unit(benchmark::kMicrosecond)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark((std::string("Decompress/bare_decoder/") + p.name).c_str(), bare_decompress, p)
        ->Unit(benchmark::kMicrosecond)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark((std::string("Decompress/stream_decoder/") + p.name).c_str(), stream_decompress, p)
        ->Unit(benchmark::kMicrosecond)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  kel::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nTable overhead over the bare decoder (goal: at most 1.10):\n");
  for (const Payload& p : kPayloads) {
    const double t = reporter.time(std::string("Decompress/table_lookup/") + p.name);
    const double bare = reporter.time(std::string("Decompress/bare_decoder/") + p.name);
    const double stream = reporter.time(std::string("Decompress/stream_decoder/") + p.name);
    // A filter on the command line can leave a benchmark out, and its time is then 0; skipping the
    // row avoids dividing by it.
    if (t == 0 || bare == 0 || stream == 0) continue;
    // For example, 2100 us through the table against 2000 us bare prints 1.050, an overhead of 5
    // percent.
    std::printf("  %-14s table/bare %.3f   table/stream %.3f\n", p.name, t / bare, t / stream);
  }
  benchmark::Shutdown();
  return 0;
}
