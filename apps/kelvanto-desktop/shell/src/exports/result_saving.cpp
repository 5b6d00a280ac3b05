/*
 * Checks content the page wants saved and writes it to the chosen file. One shared routine applies
 * the limits of a ResultKind table, and the media check adds its JSON rules on top. A successful
 * check answers the extension for the dialog, a failed one the sentence of its kind. The write
 * does not repeat the checks, so they have to come before it.
 */
#include "exports/result_saving.hpp"

#include <algorithm>

#include "exports/file_names.hpp"
#include "kelvanto/core/fs.hpp"
#include "kelvanto/core/json.hpp"

namespace kel::exports {

// The extension is compared as typed, so "Photo.PNG" is refused, with the same sentence as a bad
// name.
const ResultKind kMediaResult{
    "Media export requires the main window.",
    "Invalid media export size.",
    "Invalid media filename.",
    "Invalid media filename.",
    "Could not save this result.",
    1,
    536'870'912,
    {"png", "jpg", "jpeg", "webp", "gif", "mp4", "wav", "mp3", "json"},
    false,
    true};

const ResultKind kContractFile{
    "Contract export requires the main window.",
    "Invalid contract export size.",
    "Invalid contract filename.",
    "Unsupported contract file format.",
    "Could not save this contract file.",
    1,
    67'108'864,
    {"docx", "xlsx", "pptx", "jpeg", "doc", "pdf", "xls", "ppt", "txt", "csv", "zip", "png", "jpg"},
    true,
    true};

// A minimum of 0 lets an empty transcript be saved, unlike the two kinds above.
const ResultKind kTranscript{
    "Transcript export requires the main window.",
    "Transcript export exceeds 2 MiB.",
    "Invalid transcript filename.",
    "Invalid transcript filename.",
    "Could not save the transcript.",
    0,
    2'097'152,
    {"txt", "srt", "csv"},
    false,
    false};

namespace {

constexpr std::string_view kInvalidJsonExport = "Invalid JSON export.";
constexpr std::size_t kMaxJsonExport = 2'097'152;

Result<std::string> check_result(const ResultKind& kind, std::string_view name, std::string_view content) {
  if (content.size() < kind.min_bytes || content.size() > kind.max_bytes) return fail(std::string(kind.size_sentence));
  // The limit counts bytes, not characters: 86 three-byte characters plus ".png" make 262 and are
  // refused.
  if (name.empty() || name.size() > 255 || !export_name_characters_ok(name)) return fail(std::string(kind.name_sentence));
  auto extension = export_extension(name);
  if (!extension) return fail(std::string(kind.extension_sentence));
  // Only this copy is lower-cased; the name itself stays as given. "Report.PDF" as a contract
  // answers "pdf".
  std::string compared = kind.lower_case_first ? ascii_lower(*extension) : std::string(*extension);
  if (std::find(kind.extensions.begin(), kind.extensions.end(), compared) == kind.extensions.end())
    return fail(std::string(kind.extension_sentence));
  return compared;
}

// Exactly one JSON value with JSON whitespace around it; the reader's own limits decide the rest.
bool one_json_value(std::string_view content) { return kel::json::parse(content).has_value(); }

}  // namespace

Result<std::string> check_media_result(std::string_view name, std::string_view content) {
  auto extension = check_result(kMediaResult, name, content);
  if (!extension) return extension;
  if (*extension == "json") {
    // JSON has a smaller limit than other media, tested before parsing so that the parser gets at
    // most 2 MiB. Going over it answers the name sentence, not the size one.
    if (content.size() > kMaxJsonExport) return fail(std::string(kMediaResult.name_sentence));
    if (!one_json_value(content)) return fail(std::string(kInvalidJsonExport));
  }
  // Both spellings are accepted, but the dialog gets "jpg". Contract files keep "jpeg".
  if (*extension == "jpeg") return std::string("jpg");
  return extension;
}

Result<std::string> check_contract_file(std::string_view name, std::string_view content) {
  return check_result(kContractFile, name, content);
}

Result<std::string> check_transcript(std::string_view name, std::string_view content) {
  return check_result(kTranscript, name, content);
}

Status write_saved_result(const ResultKind& kind, const std::filesystem::path& chosen, std::string_view content) {
  if (!write_file_atomic(chosen, content)) return fail(std::string(kind.save_failed_sentence));
  return {};
}

}  // namespace kel::exports
