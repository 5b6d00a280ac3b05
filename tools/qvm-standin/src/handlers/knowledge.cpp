/*
 * Answers two document routes: download hands over whatever file is stored, while the original for
 * viewing is limited to PDFs. Both find the file through the same folder lookup, read it whole
 * into memory and send it through one reply step that sets the attachment name before the body.
 * Only download falls back to a built-in sample, and only when the lookup finds nothing. The disk
 * is consulted on every request, so nothing is cached here.
 */
#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "handlers/handlers.hpp"
#include "kelvanto/core/fs.hpp"
#include "resources.hpp"

namespace standin::handlers {
namespace {
namespace fs = std::filesystem;

constexpr char kSampleId[] = "sample";
constexpr char kSampleName[] = "sample.txt";

// A document is the one regular file in QVM_HOME/knowledge/<kind>/<id>/ (the first by name
// when there are several); links are not followed out of the folder.
std::optional<fs::path> document_file(const Home& home, const std::string& kind, const std::string& id) {
  fs::path folder = home.knowledge() / kind / id;
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return std::nullopt;
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
    // is_regular_file follows links, so a link to a regular file would pass without the second
    // test.
    if (entry.is_regular_file(ec) && !entry.is_symlink(ec)) files.push_back(entry.path());
  }
  if (files.empty()) return std::nullopt;
  // Directory order is unspecified, so the smallest path is taken to make repeated requests agree:
  // a.pdf wins over b.txt.
  return *std::min_element(files.begin(), files.end());
}

const char* content_type_for(const fs::path& name) {
  std::string ext = name.extension().string();
  // The unsigned char parameter matters, since std::tolower is undefined for negative values.
  // REPORT.PDF is matched as .pdf.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == ".pdf") return "application/pdf";
  if (ext == ".txt") return "text/plain; charset=utf-8";
  if (ext == ".md") return "text/markdown; charset=utf-8";
  return "application/octet-stream";
}

// attachment; filename="ASCII stand-in"; filename*=UTF-8''percent-encoded (RFC 6266).
std::string content_disposition(const std::string& file_name) {
  std::string ascii;
  for (unsigned char c : file_name) {
    // Works on bytes, so a two-byte UTF-8 letter becomes two underscores. A quote or backslash
    // would break the quoted string.
    ascii += (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') ? '_' : static_cast<char>(c);
  }
  // With FALSE, non-ASCII bytes are escaped too: é becomes %C3%A9. The result is allocated by GLib
  // and must be freed with g_free.
  char* encoded = g_uri_escape_string(file_name.c_str(), "!#$&+-.^_`|~", FALSE);
  std::string value = "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
  g_free(encoded);
  return value;
}

void reply_document(Exchange& ex, const std::string& file_name, GBytes* bytes) {
  soup_message_headers_replace(soup_server_message_get_response_headers(ex.msg), "Content-Disposition",
                               content_disposition(file_name).c_str());
  ex.reply_bytes(SOUP_STATUS_OK, content_type_for(file_name), bytes);
}

}  // namespace

void knowledge_download(Exchange& ex) {
  const std::string& kind = ex.params.at(0);
  const std::string& id = ex.params.at(1);
  if (auto file = document_file(ex.service.home, kind, id)) {
    auto content = kel::read_file(*file);
    // A stored file that cannot be read is an error; it does not fall through to the sample.
    if (!content) {
      ex.reply_error(SOUP_STATUS_INTERNAL_SERVER_ERROR, "the document cannot be read");
      return;
    }
    GBytes* bytes = g_bytes_new(content->data(), content->size());
    reply_document(ex, file->filename().string(), bytes);
    g_bytes_unref(bytes);
    return;
  }
  // Reached only when no file is stored, so a real document with this id takes precedence. The
  // kind is not checked for the sample.
  if (id == kSampleId) {
    GBytes* bytes = builtin_file(kSampleName);
    if (bytes != nullptr) {
      reply_document(ex, kSampleName, bytes);
      g_bytes_unref(bytes);
      return;
    }
  }
  ex.reply_error(SOUP_STATUS_NOT_FOUND, "knowledge document not found");
}

// The original for viewing in the page: only a PDF is offered.
void knowledge_original(Exchange& ex) {
  auto file = document_file(ex.service.home, ex.params.at(0), ex.params.at(1));
  if (!file) return ex.reply_error(SOUP_STATUS_NOT_FOUND, "knowledge document not found");
  // The string_view makes this compare text instead of pointers. The type comes from the
  // extension, not from the content.
  if (std::string_view(content_type_for(*file)) != "application/pdf") {
    return ex.reply_error(SOUP_STATUS_UNSUPPORTED_MEDIA_TYPE, "only PDF originals can be opened");
  }
  auto content = kel::read_file(*file);
  if (!content) return ex.reply_error(SOUP_STATUS_INTERNAL_SERVER_ERROR, "the document cannot be read");
  GBytes* bytes = g_bytes_new(content->data(), content->size());
  reply_document(ex, file->filename().string(), bytes);
  g_bytes_unref(bytes);
}

}  // namespace qvm::handlers
