#pragma once
// Saving one piece of content the page holds (a media result, a contract file, a transcript)
// to a file the user chooses: the checks of size, name and extension, and the write, which
// replaces the chosen file whole or leaves it as it was.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "kelvanto/core/result.hpp"

namespace kel::exports {

// What sets the three commands apart.
struct ResultKind {
  std::string_view window_sentence;
  std::string_view size_sentence;
  std::string_view name_sentence;
  std::string_view extension_sentence;
  std::string_view save_failed_sentence;
  std::uint64_t min_bytes;
  std::uint64_t max_bytes;
  std::initializer_list<std::string_view> extensions;
  bool lower_case_first;  // ASCII letters of the extension lower-cased before the comparison
  bool owned_dialog;      // the dialog belongs to the calling window
};

extern const ResultKind kMediaResult;
extern const ResultKind kContractFile;
extern const ResultKind kTranscript;

// The dialog's extension, or the sentence; checks in the order size, name, extension (and a
// JSON media result's own rules last).
Result<std::string> check_media_result(std::string_view name, std::string_view content);
Result<std::string> check_contract_file(std::string_view name, std::string_view content);
Result<std::string> check_transcript(std::string_view name, std::string_view content);

// Writes the content over the chosen file through a temporary file beside it.
Status write_saved_result(const ResultKind& kind, const std::filesystem::path& chosen, std::string_view content);

}  // namespace kel::exports
