/*
 * Decides whether voice input can be offered on this system and describes the system in a short
 * summary. Windows is judged by the build number found in its version text, Linux by whether an
 * input device is present. A reason is given only when the answer is no.
 */
#include "kelvanto/stt/voice_support.hpp"

#include <limits>

#include "kelvanto/core/utf8.hpp"
#include "kelvanto/stt/audio_worker.hpp"

namespace kel::stt {

namespace {

constexpr std::uint32_t kFirstSupportedBuild = 19045;

std::string with_architecture(std::string_view system) { return std::string(system) + std::string(kArchitectureSuffix); }

VoiceSupport unsupported(std::string summary, std::string reason) {
  return VoiceSupport{std::move(summary), false, std::move(reason)};
}

}  // namespace

// The first piece with two dots decides, and its third field is the build: "[Version
// 10.0.19045.1]" gives 19045. If that field is empty or too large, the search ends without a
// result.
std::optional<std::uint32_t> windows_build_number(std::string_view text) {
  std::size_t at = 0;
  for (;;) {
    // The next piece of digits and dots (possibly empty) up to a cut.
    std::size_t end = at;
    while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.')) ++end;
    const std::string_view piece = text.substr(at, end - at);
    std::size_t first = piece.find('.');
    std::size_t second = first == std::string_view::npos ? first : piece.find('.', first + 1);
    if (second != std::string_view::npos) {
      std::string_view field = piece.substr(second + 1);
      field = field.substr(0, field.find('.'));
      if (field.empty()) return std::nullopt;
      std::uint64_t value = 0;
      for (char c : field) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so value stays within 32 bits before the next step and the
        // 64-bit product cannot overflow.
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
      }
      return static_cast<std::uint32_t>(value);
    }
    if (end >= text.size()) return std::nullopt;
    // Steps over the character that ended the piece.
    at = end + 1;
  }
}

// Missing output leaves a text without a build number, so it ends as unsupported.
VoiceSupport windows_voice_support(std::optional<std::string_view> ver_output) {
  const std::string version = ver_output ? kel::trim_unicode(kel::utf8_lossy(*ver_output)) : "Windows (unknown version)";
  auto build = windows_build_number(version);
  if (build && *build >= kFirstSupportedBuild) return VoiceSupport{with_architecture(version), true, std::nullopt};
  return unsupported(with_architecture(version), kWindowsVersionReason);
}

// The first PRETTY_NAME that is not blank wins; a blank one is passed over, and "Linux" stands in
// when none is left.
std::string os_pretty_name(std::string_view os_release) {
  while (!os_release.empty()) {
    auto lf = os_release.find('\n');
    std::string_view line = os_release.substr(0, lf);
    if (line.rfind("PRETTY_NAME=", 0) == 0) {
      std::string_view value = line.substr(12);
      // Quotes go only as a matching pair; the length test keeps a single quote mark from counting
      // as both ends.
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
      std::string name = kel::trim_unicode(kel::utf8_lossy(value));
      if (!name.empty()) return name;
    }
    if (lf == std::string_view::npos) break;
    os_release.remove_prefix(lf + 1);
  }
  return "Linux";
}

VoiceSupport linux_voice_support(std::string_view os_release, bool has_input_device) {
  std::string summary = with_architecture(os_pretty_name(os_release));
  if (!has_input_device) return unsupported(std::move(summary), kNoMicrophoneText);
  return VoiceSupport{std::move(summary), true, std::nullopt};
}

}  // namespace kel::stt
