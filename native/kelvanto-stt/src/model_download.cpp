/*
 * Fetches the model from the listed sources in turn and puts it in place. Each attempt streams the
 * body into the partial file, counts the bytes, flushes, closes and verifies; the caller then
 * renames the file, records the verification and removes the ready marker. Failures carry a kind
 * that decides whether the next source is tried. The two atomic flags in the state are shared with
 * other threads: one admits a single download at a time, the other is polled to cancel it.
 */
#include "kelvanto/stt/model_download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "kelvanto/core/fs.hpp"
#include "kelvanto/core/http.hpp"
#include "kelvanto/core/utf8.hpp"
#include "kelvanto/stt/dictation_state.hpp"

#ifndef KELVANTO_VOICE_MODEL_SOURCE
#error "KELVANTO_VOICE_MODEL_SOURCE must name the model's HTTPS address"
#endif

namespace kel::stt {

namespace {

constexpr std::uint64_t kProgressStep = 512 * 1024;
constexpr const char* kSaveFailed = "Could not save the local voice model: ";

using Outcome = Result<void, VoiceModelError>;

tl::unexpected<VoiceModelError> outcome_error(VoiceModelErrorKind kind, std::string text) {
  return tl::unexpected(VoiceModelError{kind, std::move(text)});
}
tl::unexpected<VoiceModelError> canceled() { return outcome_error(VoiceModelErrorKind::Canceled, kDownloadCanceledText); }

// The partial file of one attempt, closed on every path.
class PartialFile {
 public:
  ~PartialFile() { close(); }
  // Truncates whatever an earlier attempt left, and returns 0 or the errno value. Call it once per
  // object, since a descriptor already held would be overwritten.
  int open(const std::filesystem::path& path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return fd_ < 0 ? errno : 0;
  }
  bool is_open() const { return fd_ >= 0; }
  int write(std::string_view bytes) { return kel::write_all_fd(fd_, bytes); }
  // Flushed before it is verified and renamed, so a crash never installs a hollow file.
  int finish() {
    // The descriptor is closed even when the flush fails, and the first error is the one returned.
    // Clearing `fd_` afterwards keeps the destructor from closing it again.
    int err = ::fsync(fd_) == 0 ? 0 : errno;
    if (::close(fd_) != 0 && err == 0) err = errno;
    fd_ = -1;
    return err;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// One try at one source. On failure the partial file may be left behind; the caller removes it.
Outcome download_attempt(const DownloadSettings& settings, const std::string& source,
                         const std::filesystem::path& partial_path, const ExpectedModel& expected,
                         const std::atomic<bool>& cancel_requested, const ProgressEmitter& emit) {
  if (cancel_requested) return canceled();
  // Sets the progress back to zero for each source. The flag is read again afterwards because a
  // cancel may arrive while the emitter runs.
  emit(0, expected.size);
  if (cancel_requested) return canceled();

  PartialFile file;
  std::optional<VoiceModelError> stopped;  // why our side ended the transfer
  bool response_seen = false;
  std::uint64_t total = 0, last_reported = 0;
  // The response has arrived: check the flag, then create the partial file (never resumed).
  auto on_response = [&]() -> bool {
    response_seen = true;
    if (cancel_requested) {
      stopped = VoiceModelError{VoiceModelErrorKind::Canceled, kDownloadCanceledText};
      return false;
    }
    if (int err = file.open(partial_path); err != 0) {
      stopped = VoiceModelError{VoiceModelErrorKind::StorageFailed, kSaveFailed + kel::os_error_text(err)};
      return false;
    }
    return true;
  };

  kel::http::Request request;
  request.url = source;
  request.total_timeout = std::chrono::milliseconds(0);
  request.connect_timeout = std::chrono::milliseconds(settings.connect_timeout_ms);
  request.read_timeout = std::chrono::milliseconds(settings.read_timeout_ms);
  request.max_redirects = 5;
  request.https_only = true;
  request.fail_on_error_status = true;
  request.ca_file = settings.ca_file;
  // The first chunk creates the file; a response without a body gets there after the transfer
  // instead. Returning false ends the transfer, with the reason kept in `stopped`.
  request.on_body = [&](std::string_view chunk) -> bool {
    if (!response_seen && !on_response()) return false;
    if (cancel_requested) {
      stopped = VoiceModelError{VoiceModelErrorKind::Canceled, kDownloadCanceledText};
      return false;
    }
    total += chunk.size();
    // Checked before the write, so the file never grows past the expected size whatever the server
    // sends.
    if (total > expected.size) {
      stopped = VoiceModelError{VoiceModelErrorKind::SourceFailed, "The local voice model exceeds its expected size."};
      return false;
    }
    if (int err = file.write(chunk); err != 0) {
      stopped = VoiceModelError{VoiceModelErrorKind::StorageFailed, kSaveFailed + kel::os_error_text(err)};
      return false;
    }
    // After a report at 600000 bytes the next comes at 1124288 or later. The equality test reports
    // the end even when the last stretch is shorter than a step.
    if (total == expected.size || total - last_reported >= kProgressStep) {
      emit(total, expected.size);
      last_reported = total;
    }
    return true;
  };
  // A stalled server does not hold a cancel up until the read time-out.
  request.keep_going = [&] { return !cancel_requested; };

  auto response = kel::http::send(request);
  // A body cut short by the server ends like any other body: verification names the size.
  const bool cut_short = !response && response.error().kind == kel::http::ErrorKind::Partial;
  if (!response && !cut_short) {
    // Our own reason comes first, because ending the transfer from on_body also makes the send
    // fail. An abort without a reason comes from keep_going, which means a cancel.
    if (stopped) return tl::unexpected(*stopped);
    if (response.error().kind == kel::http::ErrorKind::Aborted) return canceled();
    return outcome_error(VoiceModelErrorKind::SourceFailed,
                         "Could not download the local voice model: " + response.error().message);
  }
  // Both ways on_response() can return false set `stopped`, so it holds a value here.
  if (!response_seen && !on_response()) return tl::unexpected(*stopped);
  if (int err = file.finish(); err != 0)
    return outcome_error(VoiceModelErrorKind::StorageFailed, kSaveFailed + kel::os_error_text(err));
  // Spares a canceled download the hashing of the whole file.
  if (cancel_requested) return canceled();
  return verify_voice_model_file(partial_path, expected);
}

// Repeats the full count once the model is installed; the equal report during the transfer came
// before verification.
void emit_model_download_finished(const ProgressEmitter& emit, std::uint64_t size) { emit(size, size); }

}  // namespace

DownloadSettings default_download_settings() {
  DownloadSettings settings;
  settings.sources = {KELVANTO_VOICE_MODEL_SOURCE};
  return settings;
}

// A file that is already absent counts as removed, so repeated clean-up is harmless.
Status remove_partial_voice_model(const std::filesystem::path& partial_path) {
  if (::unlink(partial_path.c_str()) == 0 || errno == ENOENT) return {};
  return fail("Could not remove the partial voice model " + kel::utf8_lossy(partial_path.native()) + ": " +
              kel::os_error_text(errno));
}

// Success passes through without touching the file. If the clean-up fails too, its text is
// appended and the first error stays in front.
Status remove_partial_after_failure(const std::filesystem::path& partial_path, Status outcome) {
  if (outcome) return outcome;
  if (auto removed = remove_partial_voice_model(partial_path); !removed)
    return fail(outcome.error() + " " + removed.error());
  return outcome;
}

Status download_model_from_sources(const DownloadSettings& settings, const std::filesystem::path& partial_path,
                                   const ExpectedModel& expected, const std::atomic<bool>& cancel_requested,
                                   const ProgressEmitter& emit) {
  std::string errors;
  for (const std::string& source : settings.sources) {
    Outcome outcome = download_attempt(settings, source, partial_path, expected, cancel_requested, emit);
    // A partial file that cannot be removed ends the whole download, even when another source is
    // left.
    if (!outcome)
      if (auto removed = remove_partial_voice_model(partial_path); !removed)
        return fail(outcome.error().text + " " + removed.error());
    // A cancel wins even over an attempt that has just succeeded, so the complete partial file is
    // deleted as well.
    if (cancel_requested) return remove_partial_after_failure(partial_path, fail(kDownloadCanceledText));
    if (outcome) return {};
    // Only a source failure moves on to the next source; a storage failure would meet the same
    // disk again.
    if (outcome.error().kind != VoiceModelErrorKind::SourceFailed) return fail(outcome.error().text);
    if (!errors.empty()) errors += "; ";
    errors += source + ": " + outcome.error().text;
  }
  return fail("Could not download the local voice model from any source. " + errors);
}

void request_model_download_cancel(DictationState& state) { state.cancel_requested.exchange(true); }

Status download_voice_model(DictationState& state, const ProgressEmitter& emit, const DownloadSettings& settings) {
  if (voice_model_status(state).model_verified) return {};
  bool idle = false;
  // Claims the download in one atomic step, so of two simultaneous callers one proceeds and the
  // other gets the error.
  if (!state.download_in_progress.compare_exchange_strong(idle, true))
    return fail("The local voice model is already downloading.");
  // Clears a cancel left from a time when nothing was downloading, which would otherwise stop this
  // run at once.
  state.cancel_requested = false;
  const std::filesystem::path partial = partial_model_path(state.model_path);

  // The lambda gathers every early return, so the clean-up and the flag resets below run after
  // each of them.
  Status result = [&]() -> Status {
    const std::filesystem::path dir = state.model_path.parent_path();
    // Empty when the models folder was given as an empty path, since the model path is then a bare
    // file name.
    if (dir.empty()) return fail("Could not determine the local model directory.");
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail("Could not create model directory: " + kel::os_error_text(ec));
    if (auto fetched = download_model_from_sources(settings, partial, settings.expected, state.cancel_requested, emit);
        !fetched)
      return fetched;
    // The last point at which a cancel takes effect; once the rename is done the model stays.
    if (state.cancel_requested) return fail(kDownloadCanceledText);
    // One rename puts the verified file in place of the earlier one, so a failure here leaves
    // the earlier model as it was.
    if (::rename(partial.c_str(), state.model_path.c_str()) != 0)
      return fail("Could not install the local voice model: " + kel::os_error_text(errno));
    (void)kel::sync_directory(dir);
    // Recorded against the final path, after the attempt has checked size and digest. If this
    // fails, the new model is in place but the call reports the error.
    if (auto recorded = record_voice_model_verification(state.model_path, state.verified_marker_path); !recorded)
      return recorded;
    (void)::unlink(state.ready_marker_path.c_str());
    emit_model_download_finished(emit, settings.expected.size);
    return {};
  }();

  result = remove_partial_after_failure(partial, std::move(result));
  // Cleared before the download flag is released; the other way round, this could wipe out a
  // cancel meant for a download that had just started.
  state.cancel_requested = false;
  state.download_in_progress = false;
  return result;
}

}  // namespace kel::stt
