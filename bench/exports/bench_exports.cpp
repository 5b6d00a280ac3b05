// Video export appends and artifact reads, each beside the plain loop doing the same bare work:
//   BM_AppendThroughCommands: begin, 2,048 slices of 256 KiB as the page sends them (typed
//     arrays beside the JSON object) through the guard and dispatcher, finish (flush, rename);
//   BM_PlainWriteLoop: open, the same 2,048 writes, fsync, close, rename;
//   BM_ReadArtifactCommand: read_video_artifact of a 512 MiB artifact from the stand-in;
//   BM_PlainCurlFetch: libcurl fetching the same route into a growing buffer.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "../../apps/kelvanto-desktop/shell/src/service/tests/support.hpp"
#include "bridge/dispatcher.hpp"
#include "exports/exports.hpp"
#include "exports/media_artifact.hpp"
#include "kelvanto/core/fs.hpp"
#include "kelvanto/framework/headless.hpp"

namespace fs = std::filesystem;
using namespace kel;

namespace {

constexpr std::size_t kSlice = 262'144;
constexpr std::uint64_t kTotal = 536'870'912;
const std::string kUuid = "123e4567-e89b-12d3-a456-426614174000";

fs::path scratch() {
  static kel::testing::TempDir dir{"kel-bench-exports"};
  return dir.path();
}

std::vector<std::uint8_t> slice() {
  std::vector<std::uint8_t> out(kSlice);
  for (std::size_t i = 0; i < kSlice; ++i) out[i] = std::uint8_t(i * 13);
  return out;
}

void BM_AppendThroughCommands(benchmark::State& state) {
  fw::Builder b;
  b.invoke_handler = bridge::invoke_guard;
  fw::headless::HeadlessApp app(std::move(b));
  app.manage(std::make_shared<exports::VideoExports>());
  const auto bytes = slice();
  const fs::path target = scratch() / "through-commands.mp4";
  auto round = [&] {
    app.queue_dialog_answer(std::vector<std::string>{target.string()});
    auto begun = app.simulate_invoke("main", "kelvanto://localhost", "begin_video_export", R"({"name":"a.mp4"})");
    const std::string receipt = json::Json::parse(begun.json).get<std::string>();
    const std::string args = R"({"receipt":")" + receipt + R"("})";
    for (std::uint64_t sent = 0; sent < kTotal; sent += kSlice) {
      // Each slice arrives in a buffer of its own, as the bridge decodes it.
      std::vector<std::pair<std::string, fw::Bytes>> byte_args;
      byte_args.emplace_back("bytes", bytes);
      auto a = app.simulate_invoke_with_bytes("main", "kelvanto://localhost", "append_video_export", args, std::move(byte_args));
      if (a.kind != fw::Answer::Kind::Json) state.SkipWithError("append failed");
    }
    auto done = app.simulate_invoke("main", "kelvanto://localhost", "finish_video_export", args);
    if (done.kind != fw::Answer::Kind::Json) state.SkipWithError("finish failed");
  };
  // One untimed round first: the page cache holds the file's pages from then on, as it does
  // for the plain loop's.
  round();
  for (auto _ : state) round();
  state.SetBytesProcessed(std::int64_t(state.iterations() * kTotal));
  fs::remove(target);
}

void BM_PlainWriteLoop(benchmark::State& state) {
  const auto bytes = slice();
  const fs::path target = scratch() / "plain.mp4";
  const fs::path temp = scratch() / ".plain-temp";
  auto round = [&] {
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    for (std::uint64_t sent = 0; sent < kTotal; sent += kSlice)
      if (write_all_fd(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())) != 0)
        state.SkipWithError("write failed");
    ::fsync(fd);
    ::close(fd);
    ::rename(temp.c_str(), target.c_str());
  };
  round();
  for (auto _ : state) round();
  state.SetBytesProcessed(std::int64_t(state.iterations() * kTotal));
  fs::remove(target);
}

// One stand-in for the reads, serving a generated artifact of exactly 512 MiB.
struct Service {
  service::test::Sandbox box;
  std::unique_ptr<service::ServerProcess> server;
  Service() {
    server = box.start();
    if (!service::test::wait_healthy(box.port, box.token)) std::abort();
    box.write(box.service_home / "artifacts" / (kUuid + ".json"), R"({"size": 536870912})");
  }
  ~Service() { (void)service::stop_local_service(*server); }
};

Service& service_once() {
  static Service s;
  return s;
}

void BM_ReadArtifactCommand(benchmark::State& state) {
  auto& s = service_once();
  for (auto _ : state) {
    auto bytes = exports::read_video_artifact(*s.server, "/v1/drama/assets/" + kUuid, "", std::nullopt);
    if (!bytes || bytes->bytes.size() != kTotal) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations() * kTotal));
}

std::size_t keep(char* data, std::size_t size, std::size_t count, void* user) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(user);
  out->insert(out->end(), data, data + size * count);
  return size * count;
}

void BM_PlainCurlFetch(benchmark::State& state) {
  auto& s = service_once();
  const std::string url = "http://127.0.0.1:" + std::to_string(s.box.port) + "/v1/drama/assets/" + kUuid;
  const std::string token = "X-Kelvanto-Token: " + s.box.token;
  for (auto _ : state) {
    std::vector<std::uint8_t> body;
    CURL* c = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, token.c_str());
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, keep);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(c) != CURLE_OK || body.size() != kTotal) state.SkipWithError("fetch failed");
    curl_slist_free_all(headers);
    curl_easy_cleanup(c);
    benchmark::DoNotOptimize(body);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations() * kTotal));
}

}  // namespace

BENCHMARK(BM_AppendThroughCommands)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_PlainWriteLoop)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ReadArtifactCommand)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PlainCurlFetch)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_MAIN();
