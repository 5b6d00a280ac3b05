#include "page/skill_library.hpp"

#include <filesystem>
#include <map>
#include <string>

#include "page/page_api.hpp"

namespace standin::page {
namespace {

using kel::json::Json;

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

Json skill_json(const std::string& name, const Skill& s) {
  return Json{{"name", name}, {"title", s.title}, {"description", s.description}, {"category", s.category},
              {"scope", s.personal ? "personal" : "company"}, {"editable", s.personal}, {"network", s.network},
              {"dependencies", s.dependencies}, {"invocation_prompt", s.prompt}, {"tool_boundary", s.boundary},
              {"scripts", s.scripts}};
}

// The personal Skill a route names; a company or unknown one answers and gives nothing.
Skill* personal(Exchange& ex) {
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

}  // namespace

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
  const Edit edits[] = {{"title", &skill->title}, {"description", &skill->description}, {"invocation_prompt", &skill->prompt}};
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
  std::filesystem::path folder = ex.service.home.root / "kelvanto" / "skills" / ex.params.at(0);
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"path", folder.string()}});
}

void skill_delete(Exchange& ex) {
  if (!personal(ex)) return;
  library().erase(ex.params.at(0));
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}});
}

}  // namespace standin::page
