/*
 * Fetches a knowledge document from the local service and writes it to disk. The caller runs
 * check_knowledge_original first, since the later steps use its arguments as they are. The fetched
 * bytes then go either to the chosen destination or to a private copy that is opened at once.
 */
#include "exports/knowledge_export.hpp"

#include <algorithm>

#include "exports/file_names.hpp"
#include "kelvanto/core/fs.hpp"
#include "kelvanto/core/random.hpp"

namespace kel::exports {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kKnowledgeTimeout{60000};
// Kept in lower case, because the name's extension is lowered before the search.
constexpr std::string_view kKnowledgeExtensions[] = {"pdf", "txt", "doc", "xls", "ppt", "md", "docx", "xlsx", "pptx"};

bool id_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

Status check_knowledge_original(std::string_view kind, std::string_view id, std::string_view name) {
  auto invalid = [] { return fail(std::string(kKnowledgeInvalid)); };
  if (kind != "enterprise" && kind != "personal") return invalid();
  // The id enters the request path unescaped; this rule keeps out "/", "?" and "%".
  if (id.empty() || id.size() > 160 || !std::all_of(id.begin(), id.end(), id_character)) return invalid();
  // The limit of 1000 is in bytes, not characters.
  if (name.empty() || name.size() > 1000 || !export_name_characters_ok(name)) return invalid();
  auto extension = export_extension(name);
  if (!extension) return invalid();
  const std::string lower = ascii_lower(*extension);
  if (std::find(std::begin(kKnowledgeExtensions), std::end(kKnowledgeExtensions), lower) == std::end(kKnowledgeExtensions))
    return invalid();
  return {};
}

std::string knowledge_download_path(std::string_view kind, std::string_view id) {
  return "/v1/knowledge/" + std::string(kind) + "/documents/" + std::string(id) + "/download";
}

std::string knowledge_download_url(std::uint16_t port, std::string_view kind, std::string_view id) {
  return "http://127.0.0.1:" + std::to_string(port) + knowledge_download_path(kind, id);
}

Result<Bytes> fetch_knowledge_original(service::ServerProcess& server, std::string_view kind, std::string_view id,
                                       std::string_view identity) {
  ServiceFetch fetch{knowledge_download_path(kind, id), std::string(identity), kMaxKnowledgeBytes, kKnowledgeTimeout, {}};
  auto body = fetch_from_service(server, fetch);
  if (body) return std::move(*body);
  // Turns each kind of fetch failure into a sentence for the page; a service that isn't ours and a
  // failed send both fall through to "unreachable".
  switch (body.error()) {
    case FetchFailure::Client: return fail(std::string(kKnowledgeClient));
    case FetchFailure::Status:
    case FetchFailure::Refused: return fail(std::string(kKnowledgeStatus));
    case FetchFailure::TooLarge: return fail(std::string(kKnowledgeTooLarge));
    case FetchFailure::Body: return fail(std::string(kKnowledgeRead));
    case FetchFailure::NotOurService:
    case FetchFailure::Send: break;
  }
  return fail(std::string(kKnowledgeUnreachable));
}

Status write_knowledge_original_job(const Result<fs::path>& local_data, const std::optional<fs::path>& destination,
                                    std::string_view name, const Bytes& bytes, platform::Opener& opener) {
  const std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // A chosen destination is only written, never opened, and a missing data folder does not matter
  // then.
  if (destination) {
    if (!write_file_atomic(*destination, content)) return fail(std::string(kKnowledgeWrite));
    return {};
  }
  if (!local_data) return fail(std::string(kKnowledgeNoDataDir));
  auto id = uuid_v4();
  if (!id) return fail(std::string(kKnowledgeCopyFolder));
  // A fresh random folder for each copy lets documents with the same name coexist and keep that
  // name.
  const fs::path folder = *local_data / "knowledge-open" / uuid_hyphenated(*id);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(std::string(kKnowledgeCopyFolder));
  // Stays inside the folder because the checked name holds no separator.
  const fs::path copy = folder / fs::path(std::string(name));
  if (!write_file_atomic(copy, content)) return fail(std::string(kKnowledgeWrite));
  // The copy has to be complete on disk before another program is asked to open it.
  if (!opener.open(copy.string())) return fail(std::string(kKnowledgeOpenFailed));
  return {};
}

}  // namespace kel::exports
