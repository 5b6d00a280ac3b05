/*
 * Checks the installed voice model against its expected size and SHA-256 digest, and records
 * success in a marker file so that a status query need not hash the whole model again. The marker
 * holds the digest and the model's modification time, and voice_model_status accepts it only while
 * both still fit, so a replaced or touched model counts as unverified until it is hashed anew. A
 * second marker records a passed input test and counts only while the first one holds. Deletion
 * asks the download and the recording to stop before it unlinks the model, the partial download
 * and both markers.
 */
#include "kelvanto/stt/model_files.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "kelvanto/core/fs.hpp"
#include "kelvanto/core/utf8.hpp"
#include "kelvanto/stt/dictation_state.hpp"

namespace kel::stt {

namespace {

// The model is hashed in pieces of 128 KiB, so memory use does not grow with its size.
constexpr std::size_t kVerifyReadBytes = 128 * 1024;
constexpr const char* kChecksumText = "The local voice model failed its checksum. Repair the download in Settings.";

// The last-modification time in whole milliseconds, none before 1970 or when unreadable.
std::optional<std::uint64_t> mtime_ms(const struct stat& st) {
  // A negative second count would wrap to a huge number in the unsigned cast below.
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  // Fractions of a millisecond are cut, not rounded: 12 s and 345678901 ns give 12345.
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000u + static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000u;
}

// Follows symbolic links. A failed stat leaves its errno in place, and verify_voice_model_file
// builds its message from it, so no other call may come between.
std::optional<struct stat> stat_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// The marker's lines: split at LF, a CR right before the LF belongs to the line end, the last
// line needs no LF.
std::vector<std::string_view> marker_lines(std::string_view text) {
  // The views point into the caller's text, which must outlive them.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    // A CR at the end of a last line without LF stays: "a\r\nb\r" gives "a" and "b\r", and
    // parse_u128 would refuse the second.
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

// An unsigned decimal below 2^128 with at most one leading "+".
std::optional<unsigned __int128> parse_u128(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Refuses a lone "+" as well as empty text.
  if (text.empty()) return std::nullopt;
  unsigned __int128 value = 0;
  const unsigned __int128 max = ~static_cast<unsigned __int128>(0);
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned digit = static_cast<unsigned>(c - '0');
    // Tested before multiplying, because unsigned arithmetic would wrap silently: value * 10 +
    // digit fits exactly when value is at most (max - digit) / 10, rounded down.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string hex(const unsigned char* bytes, unsigned length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    // High half first, in lower case, so 0x3f becomes "3f". The digest is compared as text, so the
    // expected one must be lower case too.
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0f];
  }
  return out;
}

// For a file that could not be read or hashed; source() is for one that was read but has the wrong
// size or content.
VoiceModelError storage(std::string text) { return {VoiceModelErrorKind::StorageFailed, std::move(text)}; }
VoiceModelError source(std::string text) { return {VoiceModelErrorKind::SourceFailed, std::move(text)}; }

// The failure text goes directly in front of the error, so it must bring its own ": ".
Status write_whole(const std::filesystem::path& path, std::string_view bytes, std::string_view failure) {
  if (auto written = kel::write_file_atomic(path, bytes); !written) return fail(std::string(failure) + written.error());
  return {};
}

}  // namespace

bool regular_file_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Swaps only the last extension, and the dot is added when missing: "model.bin" with "ready" gives
// "model.ready".
std::filesystem::path with_model_extension(const std::filesystem::path& model_path, std::string_view extension) {
  std::filesystem::path out = model_path;
  out.replace_extension(std::string(extension));
  return out;
}

// The digest must match exactly, but the time is compared as a number, so "+5" and "005" both
// match 5. Lines after the second are ignored. A number too large for 64 bits still parses and
// then simply does not match.
bool marker_matches(std::string_view marker, std::string_view digest, std::uint64_t mtime_ms) {
  auto lines = marker_lines(marker);
  if (lines.size() < 2 || lines[0] != digest) return false;
  auto recorded = parse_u128(lines[1]);
  return recorded && *recorded == mtime_ms;
}

VoiceModelStatus voice_model_status(DictationState& state) {
  VoiceModelStatus status;
  status.model_installed = regular_file_exists(state.model_path);
  status.model_verified = [&] {
    if (!status.model_installed) return false;
    auto first = stat_of(state.model_path);
    // The size check needs no file contents, so a model of the wrong length is turned down before
    // the marker is read.
    if (!first || static_cast<std::uint64_t>(first->st_size) != kModelBytes) return false;
    auto marker = kel::read_file(state.verified_marker_path);
    if (!marker || !kel::is_valid_utf8(*marker)) return false;
    // The time is read again, as late as possible, so a change during the check is seen.
    auto again = stat_of(state.model_path);
    if (!again) return false;
    auto ms = mtime_ms(*again);
    return ms && marker_matches(*marker, kModelDigest, *ms);
  }();
  // Without a guard, the recording flag keeps its default value.
  if (auto guard = state.recording->lock()) status.recording = **guard;
  // A test marker left beside a model that no longer verifies does not count.
  status.test_passed = status.model_verified && regular_file_exists(state.ready_marker_path);
  status.download_in_progress = state.download_in_progress.load();
  return status;
}

// Reads the whole file, so its cost grows with the model. It writes no marker;
// verify_and_record_voice_model does that after a success.
Result<void, VoiceModelError> verify_voice_model_file(const std::filesystem::path& path, const ExpectedModel& expected) {
  auto st = stat_of(path);
  if (!st) return tl::unexpected(storage("Could not read the local voice model: " + kel::os_error_text(errno)));
  const auto size = static_cast<std::uint64_t>(st->st_size);
  // A partial file is refused here without the cost of hashing it.
  if (size != expected.size)
    return tl::unexpected(source("The local voice model is incomplete (" + std::to_string(size) + " of " +
                                 std::to_string(expected.size) + " bytes)."));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(storage("Could not read the local voice model: " + kel::os_error_text(errno)));
  // The context frees itself on every return, but the descriptor does not: each path from here on
  // has to close it.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    ::close(fd);
    return tl::unexpected(storage("Could not verify the local voice model: the digest could not be started"));
  }
  std::vector<unsigned char> buffer(kVerifyReadBytes);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // A signal can interrupt the read before it delivers anything; that is no failure, so it is
    // tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, since close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return tl::unexpected(storage("Could not verify the local voice model: " + kel::os_error_text(err)));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  if (hex(digest, length) != expected.digest) return tl::unexpected(source(kChecksumText));
  return {};
}

// Writes the expected digest without hashing anything, so it may only follow a successful
// verification. The two lines, digest and then milliseconds, are the format marker_matches reads.
Status record_voice_model_verification(const std::filesystem::path& model_path,
                                       const std::filesystem::path& verified_marker_path) {
  auto st = stat_of(model_path);
  std::optional<std::uint64_t> ms = st ? mtime_ms(*st) : std::nullopt;
  if (!ms) return fail("Could not read the installed voice model timestamp.");
  return write_whole(verified_marker_path, std::string(kModelDigest) + "\n" + std::to_string(*ms) + "\n",
                     "Could not record voice model verification: ");
}

Status verify_and_record_voice_model(DictationState& state) {
  if (auto verified = verify_voice_model_file(state.model_path, expected_model()); !verified)
    return fail(verified.error().text);
  return record_voice_model_verification(state.model_path, state.verified_marker_path);
}

// Verification is checked again here, so a result is not saved for a model that changed in the
// meantime. Only the marker's existence is looked at later, not its text.
Status mark_voice_input_test_passed(DictationState& state) {
  if (!voice_model_status(state).model_verified) return fail("Verify the local voice model before testing it.");
  return write_whole(state.ready_marker_path, "ready", "Could not save the voice input test result: ");
}

// Stops at the first path that cannot be removed. The model goes first, so after a later failure
// the status already reports it as not installed, and another call skips what is gone.
Status delete_voice_model_files(DictationState& state) {
  state.cancel_requested = true;
  cancel_recording(state.audio_commands);
  const std::filesystem::path paths[] = {state.model_path, partial_model_path(state.model_path),
                                         state.verified_marker_path, state.ready_marker_path};
  for (const auto& path : paths) {
    if (!stat_of(path)) continue;
    // unlink, not remove: a folder standing at one of the paths is an error, never emptied.
    if (::unlink(path.c_str()) != 0)
      return fail("Could not remove " + kel::utf8_lossy(path.native()) + ": " + kel::os_error_text(errno));
  }
  return {};
}

}  // namespace kel::stt
