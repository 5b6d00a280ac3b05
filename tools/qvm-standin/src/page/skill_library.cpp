/*
 * Serves the Skills center from an in-memory library of company and personal Skills. Installing
 * takes two steps: skill_upload decodes and reads a package, stages it under a fresh token and
 * answers a preview; skill_upload_confirm then moves it into the library under its name. Handlers
 * that change, reveal or delete a Skill go through personal(), which refuses company and unknown
 * ones and sends the reply itself. Both the library and the staged uploads are static maps that
 * last as long as the process.
 */
#include "page/skill_library.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <glib.h>
#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

#include "page/page_api.hpp"

namespace standin::page {
namespace {

using kel::json::Json;

// The fields are filled by position in library() and read_package, so a new or moved field must be
// matched in both places. `personal` decides the scope and whether the Skill can be edited.
struct Skill {
  std::string title;
  std::string description;
  std::string category;
  bool personal = false;
  std::string network;
  Json dependencies;
  std::string prompt;
  std::string boundary;
  Json scripts;
};

// Personal Skills live in memory for the service's lifetime; company ones cannot be changed here.
std::map<std::string, Skill>& library() {
  static std::map<std::string, Skill> skills{
      {"meeting-notes", {"Meeting notes", "Turns notes into decisions and action items.", "Office", false, "No network access",
                         Json::array(), "Use the Meeting notes skill: ", "Reads the files you attach; writes one summary document.",
                         Json::array()}},
      {"proofreading", {"Proofreading", "Checks spelling, terms and the station's house style.", "Editorial", false, "No network access",
                        Json::array({"house-style dictionary"}), "Use the Proofreading skill: ",
                        "Reads documents; proposes changes, never overwrites the original.", Json::array()}},
      {"rundown-check", {"Rundown check", "Checks a news rundown against the slot length and the running order rules.", "Editorial", true,
                         "No network access", Json::array({"python3"}), "Check this rundown: ",
                         "Reads the rundown file; writes a report beside it.",
                         Json::array({Json{{"name", "scripts/check_rundown.py"}, {"size", 4812}}})}},
      {"weather-brief", {"Weather brief", "Drafts the regional weather segment from the forecast service.", "Editorial", true,
                         "Reads the regional forecast service", Json::array(), "Draft the weather brief for ",
                         "Fetches forecasts; writes one script.", Json::array({Json{{"name", "scripts/fetch.sh"}, {"size", 910}}})}},
  };
  return skills;
}

// The company Skills the Skills center puts first.
bool featured(const std::string& name, const Skill& s) { return !s.personal && (name == "meeting-notes" || name == "proofreading"); }

Json skill_json(const std::string& name, const Skill& s) {
  return Json{{"name", name}, {"featured", featured(name, s)}, {"title", s.title}, {"description", s.description}, {"category", s.category},
              {"scope", s.personal ? "personal" : "company"}, {"editable", s.personal}, {"network", s.network},
              {"dependencies", s.dependencies}, {"invocation_prompt", s.prompt}, {"tool_boundary", s.boundary},
              {"scripts", s.scripts}};
}

// The personal Skill a route names; a company or unknown one answers and gives nothing.
Skill* personal(Exchange& ex) {
  // The pointer handed back leads into a std::map, so it stays valid until that Skill is erased,
  // even if others are added. On null the reply has been sent and the caller must just return.
  auto found = library().find(ex.params.at(0));
  if (found == library().end()) {
    ex.reply_json(SOUP_STATUS_NOT_FOUND, Json{{"ok", false}, {"error", "No such Skill."}});
    return nullptr;
  }
  if (!found->second.personal) {
    ex.reply_json(SOUP_STATUS_FORBIDDEN, Json{{"ok", false}, {"error", "Company Skills are managed by your administrator."}});
    return nullptr;
  }
  return &found->second;
}

// An uploaded package waits here, under its token, until the user confirms the installation.
std::map<std::string, std::pair<std::string, Skill>>& staged() {
  static std::map<std::string, std::pair<std::string, Skill>> uploads;
  return uploads;
}

// Limits the decoded package; skill_upload turns it into a limit on the base64 text.
constexpr std::size_t kMaxPackageBytes = 8 * 1024 * 1024;
constexpr la_int64_t kMaxSkillFileBytes = 256 * 1024;

// Checked by hand, not with std::regex: it recurses once per character, and a package of some
// megabytes would overflow the stack.
std::optional<std::string> decode_base64(const std::string& text) {
  // Base64 comes in groups of four characters, so any other length is malformed. Empty text is
  // refused as well.
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  // The loop drops at most two "=" from the end, the most that padding allows; a third stays and
  // fails the alphabet check. "QUI=" leaves "QUI" to check and decodes to "AB".
  std::size_t end = text.size();
  while (end > 0 && text.size() - end < 2 && text[end - 1] == '=') --end;
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Needed because g_base64_decode skips characters outside the alphabet instead of reporting
  // them, so line breaks or stray text would go unnoticed.
  if (std::string_view(text).substr(0, end).find_first_not_of(kAlphabet) != std::string_view::npos) return std::nullopt;
  gsize length = 0;
  std::unique_ptr<guchar, decltype(&g_free)> bytes(g_base64_decode(text.c_str(), &length), g_free);
  // The length is passed on because a ZIP contains zero bytes, at which a plain C string would
  // end.
  return std::string(reinterpret_cast<const char*>(bytes.get()), length);
}

struct Package {
  std::string name;
  Skill skill;
};

// A Skill package is a ZIP holding SKILL.md (at its top or in one folder) whose front matter names
// the Skill and describes it; files under scripts/ are listed as its packaged scripts.
std::optional<Package> read_package(const std::string& bytes, std::string& error) {
  // The deleter frees the reader on every early return below.
  std::unique_ptr<struct archive, int (*)(struct archive*)> reader(archive_read_new(), archive_read_free);
  archive_read_support_format_zip(reader.get());
  // libarchive reads straight from this buffer without copying it, so `bytes` must outlive the
  // reader.
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    error = "The Skill package is not a ZIP archive.";
    return std::nullopt;
  }
  std::string manifest;
  bool found = false;
  Json scripts = Json::array();
  archive_entry* entry = nullptr;
  int status = ARCHIVE_OK;
  while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
    const char* raw = archive_entry_pathname(entry);
    std::string path = raw ? raw : "";
    // Folders, links and other special entries are passed over.
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    auto slash = path.find('/');
    // `inner` is the path without its first folder. "pack/SKILL.md" gives "SKILL.md" and counts as
    // top, while "a/b/SKILL.md" gives "b/SKILL.md" and does not. The first manifest found is used
    // and later ones are ignored.
    std::string inner = slash == std::string::npos ? path : path.substr(slash + 1);
    bool top = slash == std::string::npos || inner.find('/') == std::string::npos;
    if ((path == "SKILL.md" || (top && inner == "SKILL.md")) && !found) {
      // Checked before the resize below, so that a large declared size does not lead to an equally
      // large allocation.
      if (archive_entry_size(entry) > kMaxSkillFileBytes) {
        error = "SKILL.md is too large.";
        return std::nullopt;
      }
      manifest.resize(static_cast<std::size_t>(archive_entry_size(entry)));
      // A read that fails or comes up short of the declared size differs from it and counts as
      // damage.
      if (archive_read_data(reader.get(), manifest.data(), manifest.size()) != static_cast<la_ssize_t>(manifest.size())) {
        error = "The Skill package is damaged.";
        return std::nullopt;
      }
      found = true;
    } else if (path.rfind("scripts/", 0) == 0 || inner.rfind("scripts/", 0) == 0) {
      // Only the name and size are recorded; the script's content is not read.
      // "pack/scripts/run.sh" is listed as "scripts/run.sh", without the package's folder.
      scripts.push_back(Json{{"name", path.rfind("scripts/", 0) == 0 ? path : inner}, {"size", archive_entry_size(entry)}});
    }
  }
  // The loop ends on the first status that is not OK. Only the end of the archive is a normal
  // finish; with anything else the entries seen so far may be incomplete.
  if (status != ARCHIVE_EOF) {
    error = "The Skill package is damaged.";
    return std::nullopt;
  }
  if (!found) {
    error = "The Skill package has no SKILL.md.";
    return std::nullopt;
  }
  // The front matter: from a first line "---" to the next line that starts with "---" (found by
  // hand, as the package's text above: a long SKILL.md without that line would overflow the stack).
  const std::string_view text(manifest);
  // The start is the offset just after the opening line: 4 with a plain newline, 5 with a carriage
  // return before it. Anything else gives npos, which the next line passes on.
  const std::size_t start = text.substr(0, 4) == "---\n" ? 4 : text.substr(0, 5) == "---\r\n" ? 5 : std::string_view::npos;
  // In "---\nname: a\n---" the start is 4 and the close is 11, so the YAML is the 7 characters
  // "name: a".
  std::size_t close = start == std::string_view::npos ? start : text.find("\n---", start);
  if (close == std::string_view::npos) {
    error = "SKILL.md has no front matter with its name and description.";
    return std::nullopt;
  }
  // With Windows line endings a carriage return stands before the newline that was found; it is
  // not part of the last value.
  if (close > start && text[close - 1] == '\r') --close;
  std::string name;
  std::string description;
  try {
    YAML::Node meta = YAML::Load(std::string(text.substr(start, close - start)));
    // A missing or non-scalar name or description leaves the string empty, and the checks below
    // then refuse it with their own message.
    if (meta["name"] && meta["name"].IsScalar()) name = meta["name"].as<std::string>();
    if (meta["description"] && meta["description"].IsScalar()) description = meta["description"].as<std::string>();
  } catch (const YAML::Exception&) {
    error = "SKILL.md has unreadable front matter.";
    return std::nullopt;
  }
  static const std::regex valid_name("^[a-z0-9][a-z0-9-]{0,63}$");
  // The name becomes the library key and a folder name in skill_reveal, so its characters are
  // limited. "rundown-check" passes; "Rundown" and "-check" do not.
  if (!std::regex_match(name, valid_name)) {
    error = "The Skill name must be 1 to 64 lower-case letters, digits or hyphens.";
    return std::nullopt;
  }
  if (description.empty() || description.size() > 500) {
    error = "The Skill description must be a text of 1 to 500 characters.";
    return std::nullopt;
  }
  Skill skill{name, description, "Personal", true, "No network access", Json::array(), "Use the " + name + " skill: ",
              "As described by the package.", scripts};
  return Package{name, skill};
}

}  // namespace

// {"data_b64", "filename"}: stages the package and answers a token for the confirmation.
void skill_upload(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  auto text_of = [&](const char* key) { return body->contains(key) && (*body)[key].is_string() ? (*body)[key].get<std::string>() : std::string(); };
  const std::string filename = text_of("filename");
  auto ends_with = [&](const std::string& suffix) {
    // The name must be longer than the suffix, so ".zip" alone is refused. Case matters too:
    // "notes.ZIP" does not pass.
    return filename.size() > suffix.size() && filename.compare(filename.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  if (!ends_with(".zip") && !ends_with(".skill")) {
    ex.reply_json(SOUP_STATUS_BAD_REQUEST, Json{{"ok", false}, {"error", "Upload a .zip or .skill package."}});
    return;
  }
  const std::string encoded = text_of("data_b64");
  // Tested on the encoded text, before the work of decoding. 8 MiB is 8388608 bytes, and 8388608 /
  // 3 + 1 = 2796203 groups of four make 11184812 characters, just what a package of that size
  // needs.
  if (encoded.size() > (kMaxPackageBytes / 3 + 1) * 4) {
    ex.reply_json(SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, Json{{"ok", false}, {"error", "The Skill package is larger than 8 MiB."}});
    return;
  }
  auto bytes = decode_base64(encoded);
  if (!bytes) {
    ex.reply_json(SOUP_STATUS_BAD_REQUEST, Json{{"ok", false}, {"error", "data_b64 must be the package in base64."}});
    return;
  }
  std::string error;
  auto package = read_package(*bytes, error);
  if (!package) {
    ex.reply_json(SOUP_STATUS_BAD_REQUEST, Json{{"ok", false}, {"error", error}});
    return;
  }
  const std::string token = random_uuid();
  Json preview = skill_json(package->name, package->skill);
  // Staging does not touch the library, so an upload that is not confirmed changes nothing the
  // user can see there.
  staged()[token] = {package->name, package->skill};
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"token", token}, {"skill", preview}});
}

// {"token", "scope", "workspace"}: installs a staged package as a personal Skill, once.
void skill_upload_confirm(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  const std::string token = body->contains("token") && (*body)["token"].is_string() ? (*body)["token"].get<std::string>() : "";
  // A missing scope, or one that is not text, counts as "global", the one supported value.
  const std::string scope = body->contains("scope") && (*body)["scope"].is_string() ? (*body)["scope"].get<std::string>() : "global";
  if (scope != "global") {
    ex.reply_json(SOUP_STATUS_BAD_REQUEST, Json{{"ok", false}, {"error", "Only the global scope is supported."}});
    return;
  }
  auto found = staged().find(token);
  if (found == staged().end()) {
    ex.reply_json(SOUP_STATUS_NOT_FOUND, Json{{"ok", false}, {"error", "The upload has expired. Upload the package again."}});
    return;
  }
  // Copied out of the map on purpose: the name and Skill are still needed after the staged entry
  // is erased.
  auto [name, skill] = found->second;
  auto existing = library().find(name);
  // Only company Skills block the name. A personal Skill with the same name is replaced below.
  if (existing != library().end() && !existing->second.personal) {
    ex.reply_json(SOUP_STATUS_CONFLICT, Json{{"ok", false}, {"error", "A company Skill already has this name."}});
    return;
  }
  // Erased after the name check, so a conflict leaves the upload staged. After a success the token
  // is gone, and confirming again answers 404.
  staged().erase(found);
  library()[name] = skill;
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"skill", skill_json(name, skill)}});
}

void managed_skills(Exchange& ex) {
  Json list = Json::array();
  for (const auto& [name, skill] : library()) list.push_back(skill_json(name, skill));
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"skills", list}});
}

// {"title"?, "description"?, "invocation_prompt"?}: texts of 1–500 characters.
void skill_patch(Exchange& ex) {
  Skill* skill = personal(ex);
  if (!skill) return;
  auto body = json_body(ex);
  if (!body) return;
  struct Edit {
    const char* key;
    std::string* into;
  };
  // The pointers lead into the Skill in the library, so writing through them changes it directly.
  // The name, which is the library key, is not among the editable fields.
  const Edit edits[] = {{"title", &skill->title}, {"description", &skill->description}, {"invocation_prompt", &skill->prompt}};
  // All fields are checked before the second loop writes any. {"title": "New", "description": ""}
  // is refused as a whole and the title stays as it was.
  for (const Edit& e : edits) {
    if (!body->contains(e.key)) continue;
    const Json& value = (*body)[e.key];
    if (!value.is_string() || value.get<std::string>().empty() || value.get<std::string>().size() > 500) {
      ex.reply_json(SOUP_STATUS_BAD_REQUEST, Json{{"ok", false}, {"error", std::string(e.key) + " must be a text of 1 to 500 characters."}});
      return;
    }
  }
  for (const Edit& e : edits) {
    if (body->contains(e.key)) *e.into = (*body)[e.key].get<std::string>();
  }
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"skill", skill_json(ex.params.at(0), *skill)}});
}

void skill_reveal(Exchange& ex) {
  if (!personal(ex)) return;
  // personal() has already matched the parameter to a library key, so free text from the route
  // does not get into the path. The folder is only named in the reply, not created or checked.
  std::filesystem::path folder = ex.service.home.root / "kelvanto" / "skills" / ex.params.at(0);
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"path", folder.string()}});
}

void skill_delete(Exchange& ex) {
  if (!personal(ex)) return;
  // Erasing ends the life of the Skill that personal() pointed to, which is why that pointer is
  // used just as a check here.
  library().erase(ex.params.at(0));
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}});
}

}  // namespace standin::page
