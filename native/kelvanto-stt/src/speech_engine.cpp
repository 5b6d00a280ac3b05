#include "kelvanto/stt/speech_engine.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <optional>
#include <system_error>

#include "kelvanto/core/dynamic_library.hpp"
#include "speech_library.hpp"

namespace kel::stt {

namespace {

constexpr std::string_view kVariantPrefix = "libggml-cpu-";
constexpr std::string_view kVariantSuffix = ".so";
constexpr const char* kLibraryName = "libwhisper.so.1";

// Filled once, under load_speech_engine's lock, before any dictation reads it.
SpeechLibrary library_table{};
bool library_open = false;

// The library from `dir`, never from a path the loader would search; ggml's functions are found
// through it, as it depends on ggml.
Status open_speech_library(const std::filesystem::path& dir) {
  if (library_open) return ok();
  const auto path = dir / kLibraryName;
  void* library = open_library(path.c_str());
  if (!library) {
    const char* why = ::dlerror();
    return fail("The speech engine is missing: " + std::string(why ? why : path.string()));
  }
  SpeechLibrary t{};
  const bool bound =
      bind_symbol(library, t.log_set, "whisper_log_set") && bind_symbol(library, t.backend_load, "ggml_backend_load") &&
      bind_symbol(library, t.context_default_params, "whisper_context_default_params") &&
      bind_symbol(library, t.full_default_params, "whisper_full_default_params") &&
      bind_symbol(library, t.init_from_file_no_state, "whisper_init_from_file_with_params_no_state") &&
      bind_symbol(library, t.init_state, "whisper_init_state") &&
      bind_symbol(library, t.full_with_state, "whisper_full_with_state") &&
      bind_symbol(library, t.n_segments, "whisper_full_n_segments_from_state") &&
      bind_symbol(library, t.segment_text, "whisper_full_get_segment_text_from_state") &&
      bind_symbol(library, t.free_state, "whisper_free_state") && bind_symbol(library, t.free, "whisper_free");
  if (!bound) {
    ::dlclose(library);
    return fail("The speech engine is incomplete (" + path.string() + ")");
  }
  library_table = t;
  library_open = true;
  return ok();
}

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
  if (!library_table.backend_load(best.c_str())) return fail("The speech engine could not be loaded (" + best.string() + ")");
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
  const auto dir = speech_engine_dir();
  if (auto opened = open_speech_library(dir); !opened) return fail(opened.error());
  library_table.log_set(quiet_log, nullptr);
  auto variant = load_best_variant(dir);
  if (variant) loaded = *variant;
  return variant;
}

const SpeechLibrary& speech_library() { return library_table; }

}  // namespace kel::stt
