/*
 * Keeps project settings, and the project applied to each session, in memory, and answers requests
 * that check paths, open a workspace folder and list or preview its files. Settings sent by the
 * page are cut down to the known fields by settings_record, and a save goes ahead only when
 * check_project_paths finds each path available. Applying a project stores a separate copy under
 * the session, so a later save of the settings does not reach it, while deleting the project
 * removes both.
 */
#include "page/work_projects.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>

#include "kelvanto/core/fs.hpp"
#include "kelvanto/core/utf8.hpp"
#include "page/page_api.hpp"
#include "page/page_state.hpp"

namespace standin::page {
namespace {

namespace fs = std::filesystem;
using kel::json::Json;

// Settings live in memory for the service's lifetime, like the rest of the page's state.
struct Projects {
  std::map<std::string, Json> settings;  // project id -> {id, name, rules, materials, output_directory}
  std::map<std::string, Json> contexts;  // session id -> the project record applied to it
};

Projects& projects() {
  static Projects instance;
  return instance;
}

constexpr std::size_t kMaxPath = 4096;
// One MiB, or 1,048,576 bytes, as the upper limit for a preview.
constexpr std::uintmax_t kMaxArtifactRead = 1024 * 1024;

bool usable_text(const std::string& path) {
  if (path.empty() || path.size() > kMaxPath) return false;
  // Bytes are compared as unsigned because those of non-ASCII UTF-8 letters start at 0x80, and as
  // signed values they could be negative and look like control characters. A zero byte is refused
  // too, which would otherwise cut the path short in the C calls.
  return std::none_of(path.begin(), path.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

bool material_type(const fs::path& file) {
  std::string ext = file.extension().string();
  // Lower case makes "Report.DOCX" match ".docx". The unsigned parameter matters because tolower
  // is undefined for negative values other than EOF.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* known : {".txt", ".md", ".csv", ".tsv", ".json", ".yaml", ".yml", ".docx", ".xlsx", ".pptx"}) {
    if (ext == known) return true;
  }
  return false;
}

// The state of one path as the file system reports it; `output` asks for a writable folder.
std::string path_state(const std::string& text, bool output) {
  // A relative path would depend on the directory the service happens to run in.
  if (!usable_text(text) || !fs::path(text).is_absolute()) return "invalid";
  struct stat info {};
  // stat follows links, so a link is judged by what it points to.
  if (::stat(text.c_str(), &info) != 0) {
    if (errno == EACCES) return "denied";
    // ENOTDIR means that a parent in the path is a file, so the path cannot exist.
    if (errno == ENOENT || errno == ENOTDIR) return "missing";
    return "invalid";
  }
  // A folder needs search permission besides the read or write one, or the entries in it could not
  // be reached.
  if (S_ISDIR(info.st_mode)) return ::access(text.c_str(), (output ? W_OK : R_OK) | X_OK) == 0 ? "available" : "denied";
  // Folders have been dealt with above, so an output that gets here is not a folder. A material
  // must be a regular file of a known type.
  if (output || !S_ISREG(info.st_mode) || !material_type(text)) return "invalid";
  return ::access(text.c_str(), R_OK) == 0 ? "available" : "denied";
}

// Whether one path is the other or lies below it, after links are resolved.
bool nested(const fs::path& outer, const fs::path& inner) {
  // Compares whole path components, not characters: /a/b holds /a/b/c but not /a/bc. Equal paths
  // count as nested.
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *o != *i) return false;
  }
  return true;
}

fs::path resolved(const std::string& text) {
  std::error_code ec;
  // Resolves links in the part of the path that exists and tidies the rest. If that fails, the
  // path is only normalised as text.
  fs::path p = fs::weakly_canonical(text, ec);
  return ec ? fs::path(text).lexically_normal() : p;
}

std::vector<std::string> string_list(const Json& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const Json& item : value) {
    // Entries that are not strings are left out without an error.
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

Json states_json(const std::vector<PathState>& states) {
  Json list = Json::array();
  for (const PathState& s : states) list.push_back(Json{{"path", s.path}, {"kind", s.kind}, {"state", s.state}});
  return list;
}

// The settings record as the page sends it; nothing else is kept. Empty when malformed.
std::optional<Json> settings_record(const Json& body) {
  // A missing id becomes a null pointer, since operator[] on a const object may not be used for an
  // absent key.
  const Json* id = body.contains("id") ? &body["id"] : nullptr;
  if (!id || !id->is_string() || id->get<std::string>().empty() || id->get<std::string>().size() > 120)
    return std::nullopt;
  // These fields may be absent and then become empty strings, but a wrong type refuses the record.
  // That also keeps the value calls below from throwing on a type mismatch.
  for (const char* key : {"name", "rules", "output_directory"}) {
    if (body.contains(key) && !body[key].is_string()) return std::nullopt;
  }
  if (body.contains("materials") && !body["materials"].is_array()) return std::nullopt;
  return Json{{"id", *id},
              {"name", body.value("name", "")},
              {"rules", body.value("rules", "")},
              {"materials", string_list(body.value("materials", Json::array()))},
              {"output_directory", body.value("output_directory", "")}};
}

// The same limits as in settings_record, counted in bytes, so an id that could be saved can also
// be looked up and deleted.
bool valid_project_id(const std::string& id) { return !id.empty() && id.size() <= 120; }

fs::path session_workspace(Exchange& ex, const std::string& session) {
  Session* s = state(ex.service.home).find(session);
  // An empty path tells the caller that the session is unknown. A known session without a folder
  // of its own uses the home's default workspace.
  if (s == nullptr) return {};
  return s->workspace.empty() ? ex.service.home.workspace() : fs::path(s->workspace);
}

}  // namespace

std::vector<PathState> check_project_paths(const std::vector<std::string>& materials,
                                           const std::string& output_directory) {
  // Results keep the order of the materials, with the output folder last. An empty output
  // directory gets no entry and so cannot block a save.
  std::vector<PathState> out;
  out.reserve(materials.size() + 1);
  for (const std::string& m : materials) out.push_back({m, "material", path_state(m, false)});
  if (output_directory.empty()) return out;
  PathState output{output_directory, "output", path_state(output_directory, true)};
  // An output that already has a problem keeps that state.
  if (output.state == "available") {
    // Writing results among the originals could overwrite them.
    fs::path out_dir = resolved(output_directory);
    // The list holds only materials at this point, because the output is added after the loop.
    for (const PathState& m : out) {
      if (m.state != "available") continue;
      fs::path material = resolved(m.path);
      // Both directions count: output /p/docs/out lies inside material /p/docs, and output /p
      // contains material /p/a.txt.
      if (nested(material, out_dir) || nested(out_dir, material)) output.state = "overlap";
    }
  }
  out.push_back(output);
  return out;
}

void work_project_get(Exchange& ex) {
  std::string id = query_value(ex, "id");
  if (!valid_project_id(id)) return ex.reply_error(SOUP_STATUS_BAD_REQUEST, "id must be 1 to 120 characters");
  auto found = projects().settings.find(id);
  // An id without settings is not an error and gets a null project.
  ex.reply_json(SOUP_STATUS_OK, Json{{"project", found == projects().settings.end() ? Json(nullptr) : found->second}});
}

void work_project_put(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  auto record = settings_record(*body);
  if (!record)
    return ex.reply_json(SOUP_STATUS_BAD_REQUEST, Json{{"ok", false}, {"error", "Could not save project settings."}});
  auto states =
      check_project_paths(string_list((*record)["materials"]), (*record)["output_directory"].get<std::string>());
  // Anything but "available" blocks the save, "overlap" included. The reply then carries the state
  // of each path, so the page can show which ones to fix.
  bool blocked = std::any_of(states.begin(), states.end(), [](const PathState& s) { return s.state != "available"; });
  if (blocked) {
    ex.reply_json(SOUP_STATUS_CONFLICT, Json{{"ok", false},
                                             {"error", "Resolve unavailable project paths before saving."},
                                             {"paths", states_json(states)}});
    return;
  }
  // Replaces the earlier record as a whole; fields missing from the request end up empty and do
  // not keep their old values.
  projects().settings[(*record)["id"].get<std::string>()] = *record;
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"project", *record}});
}

void work_project_delete(Exchange& ex) {
  std::string id = query_value(ex, "id");
  if (!valid_project_id(id)) return ex.reply_error(SOUP_STATUS_BAD_REQUEST, "id must be 1 to 120 characters");
  projects().settings.erase(id);
  for (auto it = projects().contexts.begin(); it != projects().contexts.end();) {
    // erase returns the next position, which is why the loop header has no step of its own.
    it = it->second.is_object() && it->second.value("id", "") == id ? projects().contexts.erase(it) : std::next(it);
  }
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}});
}

void work_project_validate(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  std::string output = body->contains("output_directory") && (*body)["output_directory"].is_string()
                           ? (*body)["output_directory"].get<std::string>()
                           : "";
  // Gives the same verdicts as a save would, but stores nothing.
  auto states = check_project_paths(string_list(body->value("materials", Json::array())), output);
  ex.reply_json(SOUP_STATUS_OK, Json{{"paths", states_json(states)}});
}

void work_project_context(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  std::string session =
      body->contains("session_id") && (*body)["session_id"].is_string() ? (*body)["session_id"].get<std::string>() : "";
  // Leaving the project out is the same as sending null: it takes the project off the session.
  const Json project = body->value("project", Json(nullptr));
  if (session.empty() || !(project.is_null() || project.is_object())) {
    return ex.reply_json(SOUP_STATUS_BAD_REQUEST, Json{{"ok", false}, {"error", "Could not apply project settings."}});
  }
  if (project.is_null()) {
    projects().contexts.erase(session);
  } else {
    auto record = settings_record(project);
    if (!record)
      return ex.reply_json(SOUP_STATUS_BAD_REQUEST,
                           Json{{"ok", false}, {"error", "Could not apply project settings."}});
    // Stored by value under the session, replacing what was applied before.
    projects().contexts[session] = *record;
  }
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}});
}

void workspace_open(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  std::string path = body->contains("path") && (*body)["path"].is_string() ? (*body)["path"].get<std::string>() : "";
  if (!usable_text(path) || !fs::path(path).is_absolute())
    return ex.reply_error(SOUP_STATUS_BAD_REQUEST, "Choose an existing directory.");
  std::error_code ec;
  // The result of creating the folder is not checked here, because the directory test that follows
  // catches a failure.
  if (body->value("create", false) == true) fs::create_directories(path, ec);
  if (!fs::is_directory(path, ec)) return ex.reply_error(SOUP_STATUS_BAD_REQUEST, "Choose an existing directory.");
  ex.reply_json(SOUP_STATUS_OK,
                Json{{"ok", true}, {"workspace", Json{{"path", path}, {"name", fs::path(path).filename().string()}}}});
}

// The files in the task's workspace, a few levels deep; hidden files are the agent's own.
void workspace_artifacts(Exchange& ex, Json& list) {
  fs::path root = session_workspace(ex, ex.params.at(0));
  std::error_code ec;
  if (!root.empty() && fs::is_directory(root, ec)) {
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
    // The limit of 100 counts what the caller already had in the list.
    for (; !ec && it != end && list.size() < 100; it.increment(ec)) {
      const fs::path name = it->path().filename();
      if (name.string().starts_with(".")) {
        // Without this the walk would go on into a hidden folder and list the ordinary names
        // inside it.
        if (it->is_directory(ec)) it.disable_recursion_pending();
        continue;
      }
      // Depth is 0 directly under the root, so a/b/c/file.txt at depth 3 is listed, but a folder
      // a/b/c/d is not entered.
      if (it.depth() >= 3) it.disable_recursion_pending();
      // is_regular_file follows links, so links need a test of their own to be left out.
      if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
      auto written = fs::last_write_time(it->path(), ec);
      // The file clock may count from a different epoch, so the time is converted to the system
      // clock before it is turned into milliseconds.
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::file_clock::to_sys(written).time_since_epoch())
                    .count();
      // The path is given relative to the root, which is the form workspace_artifact_read accepts.
      list.push_back(Json{{"name", name.string()},
                          {"path", fs::relative(it->path(), root, ec).string()},
                          {"role", "deliverable"},
                          {"size", it->file_size(ec)},
                          {"modified_at", iso_time(ms)}});
    }
  }
}

// A text preview of one delivered file; the path stays inside the task's workspace.
void workspace_artifact_read(Exchange& ex) {
  fs::path root = session_workspace(ex, ex.params.at(0));
  std::string relative = query_value(ex, "path");
  if (root.empty()) return ex.reply_error(SOUP_STATUS_NOT_FOUND, "no such session");
  // Joining an absolute path to the base would discard the base, so it is refused beforehand.
  if (!usable_text(relative) || fs::path(relative).is_absolute())
    return ex.reply_error(SOUP_STATUS_BAD_REQUEST, "invalid artifact path");
  std::error_code ec;
  fs::path base = fs::canonical(root, ec);
  // Resolves links and ".." so that the comparison below judges where the path really leads:
  // ../notes.txt resolves to a place beside the workspace and is answered as not found. A path
  // that does not exist fails here as well.
  fs::path file = fs::canonical(base / relative, ec);
  if (ec || !nested(base, file) || !fs::is_regular_file(file, ec))
    return ex.reply_error(SOUP_STATUS_NOT_FOUND, "artifact not found");
  auto content = kel::read_file_bytes(file, kMaxArtifactRead);
  if (!content) return ex.reply_error(SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, "the artifact is too large to preview");
  std::string text(content->begin(), content->end());
  // JSON text has to be valid UTF-8, so the file's bytes are converted first, whatever encoding
  // they are in.
  ex.reply_json(SOUP_STATUS_OK, Json{{"path", relative}, {"content", kel::utf8_lossy(text)}});
}

}  // namespace standin::page
