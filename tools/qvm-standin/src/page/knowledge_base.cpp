/*
 * Answers knowledge base requests from one in-memory state, with the documents' bytes kept in
 * folders below the service's home. Each handler reaches that state through kb(), which puts the
 * demo bases in place on first use. No timer runs the processing: a document's status moves on
 * only when a handler calls advance() on it, so code that depends on the status must call that
 * first. The handlers that change a base or document look it up as "personal", which is what keeps
 * enterprise ones read-only. Records point to their base by id, and a new record joins the list
 * only after its file is stored.
 */
#include "page/knowledge_base.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>
#include <vector>

#include "kelvanto/core/fs.hpp"
#include "kelvanto/core/random.hpp"
#include "kelvanto/core/utf8.hpp"
#include "page/media.hpp"
#include "page/page_api.hpp"
#include "page/page_state.hpp"

namespace standin::page {
namespace {

namespace fs = std::filesystem;
using kel::json::Json;

// Measured from Document::started_ms each time a document is looked at, not by a timer.
constexpr std::int64_t kProcessingMs = 1500;
// A file named with "slow" stays in processing long enough to be seen there.
constexpr std::int64_t kSlowProcessingMs = 10 * 60 * 1000;
constexpr std::uint64_t kMaxDocumentBytes = 50ull * 1024 * 1024;
// Counts bytes, not characters, of the stored file.
constexpr std::size_t kMaxPreviewBytes = 20000;

// A knowledge base. Its documents are not held here; they name it through Document::scope.
struct Scope {
  std::string id;
  std::string kind;  // "personal" or "enterprise"
  std::string name;
  std::string description;
};

// One document record. Its kind and id also give the folder its file is stored in, so neither may
// change while the file exists.
struct Document {
  std::string id;
  std::string scope;
  std::string kind;
  std::string filename;
  std::string sha256;
  std::uint64_t size = 0;
  int version = 1;
  std::string status = "processing";  // "processing", "ready", "failed", "cancelled"
  std::string error;
  // Start of the current processing run. A retry or a replacement sets it again, so the wait
  // starts over; seeded documents leave it at 0 because they are ready from the start.
  std::int64_t started_ms = 0;
  // Set by a retry so that advance() skips the scripted failure and the second run succeeds. A
  // replacement clears it.
  bool retried = false;
};

struct Knowledge {
  bool seeded = false;
  std::vector<Scope> scopes;
  std::vector<Document> documents;
  std::map<std::string, std::vector<Json>> mounted;  // session id -> capabilities
};

// The single state shared by all handlers, made on the first call and kept until the process ends.
// Handlers use kb() instead when the demo content must be there.
Knowledge& knowledge() {
  static Knowledge instance;
  return instance;
}

// Falls back to the clock in milliseconds when no UUID can be made, so an id is returned either
// way.
std::string new_id(const char* prefix) {
  auto id = kel::uuid_v4();
  return std::string(prefix) + (id ? kel::uuid_hyphenated(*id) : std::to_string(now_ms()));
}

// The length is passed explicitly, so content with zero bytes is hashed whole. GLib allocates the
// hex text, which is copied before it is freed.
std::string sha256_hex(std::string_view bytes) {
  gchar* sum =
      g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out = sum;
  g_free(sum);
  return out;
}

// Each document has a folder of its own, so two documents may carry the same file name without
// overwriting each other.
fs::path document_folder(const Home& home, const Document& d) { return home.knowledge() / d.kind / d.id; }

bool store_file(const Home& home, const Document& d, std::string_view bytes) {
  std::error_code ec;
  fs::path folder = document_folder(home, d);
  // The folder is emptied first because a new version may have another file name, and the old file
  // would otherwise stay beside it.
  fs::remove_all(folder, ec);
  fs::create_directories(folder, ec);
  return !ec && kel::write_file_atomic(folder / d.filename, bytes).has_value();
}

// A demo base of each kind, so the view has something to show from the start.
void seed(const Home& home) {
  Knowledge& k = knowledge();
  if (k.seeded) return;
  // Set before the work is done, so seeding is tried once per process. A demo document whose file
  // cannot be stored is left out and not tried again.
  k.seeded = true;
  k.scopes.push_back({"kb-station-style", "personal", "Station style guide", "Spelling, titles and on-air wording."});
  k.scopes.push_back({"kb-newsroom-standards", "enterprise", "Newsroom standards", "Editorial rules of the station."});
  k.scopes.push_back(
      {"kb-broadcast-compliance", "enterprise", "Broadcast compliance", "Licensing and advertising rules."});
  struct Seed {
    const char* scope;
    const char* kind;
    const char* name;
    const char* text;
  };
  const Seed seeds[] = {
      {"kb-station-style", "personal", "style-guide.md",
       "# Style guide\n\nProgramme titles are set in book title marks.\n"},
      {"kb-newsroom-standards", "enterprise", "editorial-standards.txt", "Two independent sources before broadcast.\n"},
      {"kb-newsroom-standards", "enterprise", "corrections-policy.txt",
       "Corrections air in the same slot within 24 hours.\n"},
      {"kb-broadcast-compliance", "enterprise", "advertising-limits.txt",
       "At most 12 minutes of advertising per hour.\n"},
  };
  for (const Seed& s : seeds) {
    Document d;
    d.id = new_id("doc-");
    d.scope = s.scope;
    d.kind = s.kind;
    d.filename = s.name;
    d.sha256 = sha256_hex(s.text);
    d.size = std::string_view(s.text).size();
    // Ready at once, so advance() returns early and neither the wait nor a scripted failure
    // applies.
    d.status = "ready";
    if (store_file(home, d, s.text)) k.documents.push_back(d);
  }
}

Knowledge& kb(Exchange& ex) {
  seed(ex.service.home);
  return knowledge();
}

// Processing ends a moment after it started: with the scripted failure, or ready.
void advance(Document& d) {
  const bool slow = d.filename.find("slow") != std::string::npos;
  // A normal file started at 10000 is still processing at 11499 (1499 < 1500) and is settled at
  // 11500. Documents that are ready, failed or cancelled are left as they are.
  if (d.status != "processing" || now_ms() - d.started_ms < (slow ? kSlowProcessingMs : kProcessingMs)) return;
  d.error = d.retried ? "" : scripted_failure(d.filename);
  d.status = d.error.empty() ? "ready" : "failed";
}

// Takes a changeable document because it first brings the status up to date. The error field is
// present only for a failed one.
Json document_json(Document& d) {
  advance(d);
  Json j{{"id", d.id},     {"filename", d.filename}, {"version_number", d.version}, {"index_status", d.status},
         {"size", d.size}, {"sha256", d.sha256}};
  if (d.status == "failed") j["error"] = d.error;
  return j;
}

// Both id and kind must match, so asking for an enterprise base as "personal" gives null. The
// pointer leads into the vector and is good only until a base is added or removed.
Scope* find_scope(Knowledge& k, const std::string& id, const std::string& kind) {
  auto it =
      std::find_if(k.scopes.begin(), k.scopes.end(), [&](const Scope& s) { return s.id == id && s.kind == kind; });
  return it == k.scopes.end() ? nullptr : &*it;
}

// Same rule as find_scope: id and kind must both match, and the pointer is lost once the documents
// vector grows or shrinks.
Document* find_document(Knowledge& k, const std::string& id, const std::string& kind) {
  auto it = std::find_if(k.documents.begin(), k.documents.end(),
                         [&](const Document& d) { return d.id == id && d.kind == kind; });
  return it == k.documents.end() ? nullptr : &*it;
}

Json scope_json(Knowledge& k, const Scope& s) {
  int count = 0;
  int ready = 0;
  for (Document& d : k.documents) {
    // Documents whose listing is still held back are not counted, so document_count agrees with
    // what knowledge_documents lists.
    if (d.scope != s.id || !order_listed(d.id)) continue;
    advance(d);
    ++count;
    ready += d.status == "ready" ? 1 : 0;
  }
  return Json{{"id", s.id},
              {"name", s.name},
              {"description", s.description},
              {"kind", s.kind},
              {"document_count", count},
              {"ready_count", ready},
              {"read_only", s.kind == "enterprise"}};
}

// A base's name: 1 to 100 characters after trimming, no control characters.
std::optional<std::string> name_problem(const std::string& name) {
  if (!kel::is_valid_utf8(name)) return "Names cannot contain control characters.";
  if (kel::trim_unicode(name).empty()) return "Enter a name.";
  auto points = kel::utf8_code_points(name);
  // Refuses code points below 0x20 and from 0x7f to 0x9f; 0xa0 is allowed. The untrimmed name is
  // tested, so a tab or newline at either end is refused as well.
  if (std::any_of(points.begin(), points.end(), [](char32_t c) { return c < 0x20 || (c >= 0x7f && c < 0xa0); })) {
    return "Names cannot contain control characters.";
  }
  // Counts code points, not bytes: a name of 100 Chinese characters takes 300 bytes in UTF-8 and
  // still passes.
  if (kel::utf8_code_points(kel::trim_unicode(name)).size() > 100) return "Use no more than 100 characters.";
  return std::nullopt;
}

// Judges by the last extension in lower case: "Report.PDF" gives ".pdf" and passes, "notes.tar.gz"
// gives ".gz" and fails. A file named just ".pdf" has no extension for std::filesystem and fails
// too.
bool accepted_type(const std::string& name) {
  std::string ext = fs::path(name).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* known : {".txt", ".md", ".pdf", ".doc", ".docx", ".xls", ".xlsx", ".ppt", ".pptx"}) {
    if (ext == known) return true;
  }
  return false;
}

// The uploaded file's own name, which becomes a file name below the service's folder: one
// path segment, no control characters.
bool usable_file_name(const std::string& name) {
  // The limit of 255 is in bytes, the usual maximum for one file name on Linux file systems.
  if (name.empty() || name.size() > 255 || name == "." || name == ".." || !kel::is_valid_utf8(name)) return false;
  return std::none_of(name.begin(), name.end(),
                      [](unsigned char c) { return c < 0x20 || c == 0x7f || c == '/' || c == '\\'; });
}

void reply_ok(Exchange& ex) { ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}}); }

}  // namespace

std::string scripted_failure(std::string_view file_name) {
  std::string lower(file_name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  struct Script {
    const char* word;
    const char* error;
  };
  static const Script scripts[] = {
      {"encrypted", "The document is password protected."},
      {"restricted", "The file contains restricted active content."},
      {"oversize", "The PDF exceeds the 200 page limit."},
      {"timeout", "Conversion timed out after 120 s (libreoffice)."},
      {"legacy", "LibreOffice is unavailable on this computer."},
      {"scanned", "Scanned pages need OCR."},
      {"blank", "No extractable text was found."},
      {"corrupt", "The file is corrupt."},
      {"exotic", "Unsupported embedded object format."},
      {"mystery", "Indexer stopped unexpectedly (code 7)."},
  };
  // The first matching row wins, so the order of the table matters: "legacy-scanned.pdf" gets the
  // LibreOffice error, not the OCR one.
  for (const Script& s : scripts) {
    if (lower.find(s.word) != std::string::npos) return s.error;
  }
  return {};
}

void knowledge_scopes(Exchange& ex) {
  Knowledge& k = kb(ex);
  Json personal = Json::array();
  Json enterprise = Json::array();
  for (const Scope& s : k.scopes) (s.kind == "personal" ? personal : enterprise).push_back(scope_json(k, s));
  ex.reply_json(SOUP_STATUS_OK, Json{{"personal", personal},
                                     {"enterprise", enterprise},
                                     {"upload_limits", Json{{"personal_document_max_bytes", kMaxDocumentBytes}}}});
}

void knowledge_scope_create(Exchange& ex) {
  Knowledge& k = kb(ex);
  auto body = json_body(ex);
  if (!body) return;
  // A missing name or one that is not a string becomes empty, which name_problem answers with
  // "Enter a name."
  std::string name = body->contains("name") && (*body)["name"].is_string() ? (*body)["name"].get<std::string>() : "";
  if (auto problem = name_problem(name))
    return ex.reply_json(SOUP_STATUS_BAD_REQUEST, Json{{"ok", false}, {"error", *problem}});
  std::string description = body->contains("description") && (*body)["description"].is_string()
                                ? (*body)["description"].get<std::string>()
                                : "";
  Scope s{new_id("kb-"), "personal", kel::trim_unicode(name), description.substr(0, 1000)};
  k.scopes.push_back(s);
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"scope", scope_json(k, s)}});
}

void knowledge_scope_patch(Exchange& ex) {
  Knowledge& k = kb(ex);
  Scope* s = find_scope(k, ex.params.at(0), "personal");
  if (s == nullptr) return ex.reply_error(SOUP_STATUS_NOT_FOUND, "knowledge base not found");
  auto body = json_body(ex);
  if (!body) return;
  // Without a name field the old name stays. A name that is present but not a string counts as
  // empty and is refused before anything is changed.
  if (body->contains("name")) {
    std::string name = (*body)["name"].is_string() ? (*body)["name"].get<std::string>() : "";
    if (auto problem = name_problem(name))
      return ex.reply_json(SOUP_STATUS_BAD_REQUEST, Json{{"ok", false}, {"error", *problem}});
    s->name = kel::trim_unicode(name);
  }
  if (body->contains("description") && (*body)["description"].is_string())
    s->description = (*body)["description"].get<std::string>().substr(0, 1000);
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"scope", scope_json(k, *s)}});
}

void knowledge_scope_delete(Exchange& ex) {
  Knowledge& k = kb(ex);
  const std::string id = ex.params.at(0);
  if (find_scope(k, id, "personal") == nullptr)
    return ex.reply_error(SOUP_STATUS_NOT_FOUND, "knowledge base not found");
  std::error_code ec;
  // The folders go first, while the records that give their paths still exist. A folder that
  // cannot be removed does not stop the records from being erased.
  for (const Document& d : k.documents) {
    if (d.scope == id) fs::remove_all(document_folder(ex.service.home, d), ec);
  }
  std::erase_if(k.documents, [&](const Document& d) { return d.scope == id; });
  std::erase_if(k.scopes, [&](const Scope& s) { return s.id == id; });
  reply_ok(ex);
}

void knowledge_documents(Exchange& ex) {
  Knowledge& k = kb(ex);
  const std::string& kind = ex.params.at(0);
  const std::string& scope = ex.params.at(1);
  if (find_scope(k, scope, kind) == nullptr) return ex.reply_error(SOUP_STATUS_NOT_FOUND, "knowledge base not found");
  Json list = Json::array();
  // A document uploaded while slowOrders was on is listed only once its listing time has come.
  for (Document& d : k.documents) {
    if (d.scope == scope && order_listed(d.id)) list.push_back(document_json(d));
  }
  ex.reply_json(SOUP_STATUS_OK, Json{{"documents", list}});
}

// Checks the base, the file name, the type and the size in that order before anything is stored.
// With "replaces" the bytes become the next version of an existing document; otherwise a duplicate
// is refused unless "duplicate=keep" is given, and a new document is added.
void knowledge_upload(Exchange& ex) {
  Knowledge& k = kb(ex);
  const std::string scope = ex.params.at(0);
  if (find_scope(k, scope, "personal") == nullptr)
    return ex.reply_error(SOUP_STATUS_NOT_FOUND, "knowledge base not found");
  std::string encoded(ex.request_header("X-Kelvanto-Filename"));
  // The name arrives percent-encoded. A broken escape makes GLib return null, which turns into an
  // empty name and is refused below.
  gchar* decoded = g_uri_unescape_string(encoded.c_str(), nullptr);
  std::string name = decoded ? decoded : "";
  g_free(decoded);
  // Tested after decoding, so an encoded slash is seen: "..%2Fa.txt" becomes "../a.txt" and is
  // refused.
  if (!usable_file_name(name)) return ex.reply_error(SOUP_STATUS_BAD_REQUEST, "The file name cannot be used.");
  if (!accepted_type(name))
    return ex.reply_error(SOUP_STATUS_UNSUPPORTED_MEDIA_TYPE, "This file type is not supported.");
  std::string bytes = ex.request_body();
  // A file of exactly 50 MiB, 52428800 bytes, is still accepted.
  if (bytes.size() > kMaxDocumentBytes) {
    Json detail{{"code", "KNOWLEDGE_UPLOAD_TOO_LARGE"},
                {"filename", name},
                {"actual_bytes", bytes.size()},
                {"max_bytes", kMaxDocumentBytes}};
    // The same fields are given twice, at the top level and again under "detail".
    Json body = detail;
    body["detail"] = detail;
    return ex.reply_json(SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, body);
  }
  const std::string sum = sha256_hex(bytes);
  const std::string replaces = query_value(ex, "replaces");
  const bool keep = query_value(ex, "duplicate") == "keep";

  // A replacement returns before the duplicate check, so it may carry the name or content of
  // another document.
  if (!replaces.empty()) {
    Document* old = find_document(k, replaces, "personal");
    if (old == nullptr || old->scope != scope)
      return ex.reply_error(SOUP_STATUS_NOT_FOUND, "The document to replace no longer exists.");
    // Brings the status up to date first; otherwise a document whose processing time is over would
    // still be refused as processing.
    advance(*old);
    if (old->status == "processing")
      return ex.reply_error(SOUP_STATUS_CONFLICT, "A document still processing cannot be replaced.");
    // The copy keeps the id, scope and kind, so version 2 lands in the same folder as version 1
    // and ids already handed out still find the document.
    Document next = *old;
    next.filename = name;
    next.sha256 = sum;
    next.size = bytes.size();
    next.version = old->version + 1;
    next.status = "processing";
    next.error.clear();
    // Lets the scripted failure apply again, now judged by the new file name.
    next.retried = false;
    next.started_ms = now_ms();
    if (!store_file(ex.service.home, next, bytes))
      return ex.reply_error(SOUP_STATUS_INTERNAL_SERVER_ERROR, "The document could not be stored.");
    *old = next;
    ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"document", document_json(*old)}});
    // A replacement keeps its listed document: with slowOrders on, only its answer comes late.
    return answer_order_slowly(ex, {});
  }
  if (!keep) {
    Json conflicts = Json::array();
    for (Document& d : k.documents) {
      // Either match is enough, but only within this base. Documents whose listing is still held
      // back are compared too.
      if (d.scope == scope && (d.filename == name || d.sha256 == sum)) conflicts.push_back(document_json(d));
    }
    if (!conflicts.empty()) {
      return ex.reply_json(SOUP_STATUS_CONFLICT,
                           Json{{"code", "KNOWLEDGE_DUPLICATE"},
                                {"error", "A document with the same name or content already exists."},
                                {"documents", conflicts}});
    }
  }
  Document d;
  d.id = new_id("doc-");
  d.scope = scope;
  d.kind = "personal";
  d.filename = name;
  d.sha256 = sum;
  d.size = bytes.size();
  d.started_ms = now_ms();
  if (!store_file(ex.service.home, d, bytes))
    return ex.reply_error(SOUP_STATUS_INTERNAL_SERVER_ERROR, "The document could not be stored.");
  k.documents.push_back(d);
  // Passes the element in the list, not the local copy, because document_json may move the status
  // on.
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"document", document_json(k.documents.back())}});
  // Hands over the new document's id, the same one the listing and the counts give to
  // order_listed.
  answer_order_slowly(ex, {d.id});
}

// Starts processing again for a document in any state but processing, so a ready or cancelled one
// is accepted too. The version and the stored file stay the same.
void knowledge_retry(Exchange& ex) {
  Document* d = find_document(kb(ex), ex.params.at(0), "personal");
  if (d == nullptr) return ex.reply_error(SOUP_STATUS_NOT_FOUND, "knowledge document not found");
  advance(*d);
  if (d->status == "processing") return ex.reply_error(SOUP_STATUS_CONFLICT, "The document is still processing.");
  d->status = "processing";
  d->error.clear();
  d->retried = true;
  d->started_ms = now_ms();
  reply_ok(ex);
}

void knowledge_cancel(Exchange& ex) {
  Document* d = find_document(kb(ex), ex.params.at(0), "personal");
  if (d == nullptr) return ex.reply_error(SOUP_STATUS_NOT_FOUND, "knowledge document not found");
  // A document whose time is over settles here first, so cancelling a normal file two seconds
  // after its upload is answered with a conflict. Once cancelled, it is left alone by advance()
  // until a retry or replacement.
  advance(*d);
  if (d->status != "processing") return ex.reply_error(SOUP_STATUS_CONFLICT, "The document is not processing.");
  d->status = "cancelled";
  reply_ok(ex);
}

void knowledge_document_delete(Exchange& ex) {
  Knowledge& k = kb(ex);
  Document* d = find_document(k, ex.params.at(0), "personal");
  if (d == nullptr) return ex.reply_error(SOUP_STATUS_NOT_FOUND, "knowledge document not found");
  std::error_code ec;
  fs::remove_all(document_folder(ex.service.home, *d), ec);
  // Copied because d points into the vector that erase_if is about to rearrange.
  const std::string id = d->id;
  std::erase_if(k.documents, [&](const Document& x) { return x.id == id; });
  reply_ok(ex);
}

// Works for both kinds of base and does not ask for the status, so a document can be previewed
// while it is processing. A PDF answers with empty content and no "truncated" field.
void knowledge_preview(Exchange& ex) {
  Document* d = find_document(kb(ex), ex.params.at(1), ex.params.at(0));
  if (d == nullptr) return ex.reply_error(SOUP_STATUS_NOT_FOUND, "knowledge document not found");
  Json answer{{"filename", d->filename},
              {"content_type", fs::path(d->filename).extension() == ".pdf" ? "application/pdf" : "text/plain"}};
  if (answer["content_type"] == "application/pdf") {
    answer["content"] = "";
  } else {
    auto bytes = kel::read_file_bytes(document_folder(ex.service.home, *d) / d->filename, kMaxDocumentBytes);
    if (!bytes) return ex.reply_error(SOUP_STATUS_INTERNAL_SERVER_ERROR, "The document cannot be read.");
    // The cut at 20000 bytes can fall inside a multi-byte character, so the text goes through
    // utf8_lossy before it enters the JSON. A file of exactly 20000 bytes is not marked as
    // truncated.
    std::string text(bytes->begin(),
                     bytes->begin() + static_cast<std::ptrdiff_t>(std::min(bytes->size(), kMaxPreviewBytes)));
    answer["content"] = kel::utf8_lossy(text);
    answer["truncated"] = bytes->size() > kMaxPreviewBytes;
  }
  ex.reply_json(SOUP_STATUS_OK, answer);
}

void session_capabilities(Exchange& ex) {
  // Looked up with find, so asking about an unknown session gives an empty list and adds no entry
  // for it.
  auto found = kb(ex).mounted.find(ex.params.at(0));
  Json list = Json::array();
  if (found != knowledge().mounted.end()) {
    for (const Json& c : found->second) list.push_back(c);
  }
  ex.reply_json(SOUP_STATUS_OK, Json{{"capabilities", list}});
}

// Sets one capability of a session on or off and answers with the whole list. The kind and name
// are not checked against the knowledge bases.
void session_capability_mount(Exchange& ex) {
  Knowledge& k = kb(ex);
  auto body = json_body(ex);
  if (!body) return;
  std::string kind = body->contains("kind") && (*body)["kind"].is_string() ? (*body)["kind"].get<std::string>() : "";
  std::string name = body->contains("name") && (*body)["name"].is_string() ? (*body)["name"].get<std::string>() : "";
  if (kind.empty() || name.empty())
    return ex.reply_json(SOUP_STATUS_BAD_REQUEST, Json{{"ok", false}, {"error", "kind and name are required"}});
  bool mounted = body->value("mounted", false) == true;
  auto& list = k.mounted[ex.params.at(0)];
  // The old entry is removed in both cases, so mounting twice leaves one entry, and unmounting
  // something that is not mounted changes nothing.
  std::erase_if(list, [&](const Json& c) { return c["kind"] == kind && c["name"] == name; });
  if (mounted) list.push_back(Json{{"kind", kind}, {"name", name}, {"mounted", true}});
  Json all = Json::array();
  for (const Json& c : list) all.push_back(c);
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"capabilities", all}});
}

}  // namespace standin::page
