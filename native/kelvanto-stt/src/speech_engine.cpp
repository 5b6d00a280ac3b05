#include "kelvanto/stt/speech_engine.hpp"

#include <dlfcn.h>
#include <ggml-backend.h>
#include <whisper.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <optional>
#include <system_error>

namespace kel::stt {

namespace {

constexpr std::string_view kVariantPrefix = "libggml-cpu-";
constexpr std::string_view kVariantSuffix = ".so";

// The library reports every load at info level; only its warnings and errors reach the
// program's standard error.
void quiet_log(ggml_log_level level, const char* text, void*) {
  if (level == GGML_LOG_LEVEL_WARN || level == GGML_LOG_LEVEL_ERROR) std::fputs(text, stderr);
}

// How well a variant fits this CPU, from the variant's own probe (which is built for the
// baseline, so asking is safe on any x86-64 CPU); 0 when it cannot run here.
int variant_score(const std::filesystem::path& library) {
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return 0;
  using Score = int (*)();
  auto score = reinterpret_cast<Score>(::dlsym(handle, "ggml_backend_score"));
  const int s = score ? score() : 0;
  ::dlclose(handle);
  return s;
}

Result<std::string> load_best_variant(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return fail("The speech engine is missing: " + ec.message() + " (" + dir.string() + ")");
  int best_score = 0;
  std::filesystem::path best;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kVariantPrefix) || !name.ends_with(kVariantSuffix) || !entry.is_regular_file(ec)) continue;
    const int s = variant_score(entry.path());
    if (s > best_score) {
      best_score = s;
      best = entry.path();
    }
  }
  if (best.empty()) return fail("The speech engine has no variant for this processor (" + dir.string() + ")");
  if (!ggml_backend_load(best.c_str())) return fail("The speech engine could not be loaded (" + best.string() + ")");
  const std::string name = best.filename().string();
  return name.substr(kVariantPrefix.size(), name.size() - kVariantPrefix.size() - kVariantSuffix.size());
}

}  // namespace

std::filesystem::path speech_engine_dir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (ec ? std::filesystem::path(".") : exe.parent_path()) / "speech";
}

Result<std::string> load_speech_engine() {
  static std::mutex mutex;
  static std::optional<std::string> loaded;
  std::lock_guard<std::mutex> lock(mutex);
  if (loaded) return *loaded;
  whisper_log_set(quiet_log, nullptr);
  auto variant = load_best_variant(speech_engine_dir());
  if (variant) loaded = *variant;
  return variant;
}

}  // namespace kel::stt
