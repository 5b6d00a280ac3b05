/*
 * Keeps the page's state in one PageState per process and turns it into the JSON that the handlers
 * send. Sessions and settings live in memory, while the demo password, the enterprise brand and
 * the deployment options are read from files below the home whenever they are needed.
 * account_status() combines the sign-in flag with those files, and the session functions create,
 * find, erase and describe conversations. Nothing here takes a lock, so calls must stay on one
 * thread.
 */
#include "page/page_state.hpp"

#include "page/capability.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "kelvanto/core/fs.hpp"
#include "kelvanto/core/random.hpp"
#include "log.hpp"

namespace standin::page {
namespace {

using kel::json::Json;

std::filesystem::path demo_account_file(const Home& home) { return home.root / "kelvanto" / "demo-account.json"; }

// A fresh home gets a random password for the demo account; tests and developers read it
// from the file, so no password is built into the program.
std::string demo_password(const Home& home) {
  auto path = demo_account_file(home);
  // A usable file wins, so the password survives restarts. A file that is missing, is not an
  // object or has no text password leads to a new password and a rewritten file.
  if (auto text = kel::read_file(path)) {
    Json parsed = Json::parse(*text, nullptr, false);
    if (parsed.is_object() && parsed.contains("password") && parsed["password"].is_string()) {
      return parsed["password"].get<std::string>();
    }
  }
  auto token = kel::make_api_token();
  std::string password = token ? token->substr(0, 24) : std::string();
  // Without a token no file is written, and check_login() refuses every attempt while the password
  // is empty.
  if (password.empty()) return password;
  Json record = Json::object();
  record["email"] = "demo@kelvanto.local";
  record["password"] = password;
  std::error_code ec;
  // The error code is not looked at: if the folder could not be made, the write below fails and
  // that is logged.
  std::filesystem::create_directories(path.parent_path(), ec);
  if (auto written = kel::write_file_atomic(path, kel::json::pretty(record)); !written) {
    log_error("cannot write the demo account file: " + written.error());
  } else {
    ::chmod(path.c_str(), 0600);
  }
  return password;
}

}  // namespace

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string iso_time(std::int64_t ms) {
  // Whole seconds go through gmtime_r and the remainder is printed as three digits: 1500 ms gives
  // second 1 and the fraction .500.
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buffer[64];
  // tm counts years from 1900 and months from 0, hence the two additions.
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buffer;
}

// The result is dropped on purpose: the call makes sure the password file is there before the
// first login. It must read home_, since `home` has been moved from.
PageState::PageState(Home home) : home_(std::move(home)) { demo_password(home_); }

bool PageState::check_login(const std::string& email, const std::string& password) {
  // Read from the file at each attempt, so a password changed there counts without a restart.
  std::string expected = demo_password(home_);
  // Keeps an empty password from matching when none could be made.
  if (expected.empty() || password.empty()) return false;
  // Both comparisons run before their results are joined, so a wrong email does not skip the
  // password check.
  bool email_ok = kel::constant_time_equal(email, demo_email());
  bool password_ok = kel::constant_time_equal(password, expected);
  return email_ok && password_ok;
}

std::string PageState::default_workspace() const { return home_.workspace().string(); }

// Builds the signed-out answer with the same keys as the signed-in one, using null, false or empty
// values. Defaults are set first and the deployment file then overrides some, so the order of the
// steps matters.
Json PageState::account_status() const {
  Json s = Json::object();
  s["ok"] = true;
  s["signed_in"] = signed_in_;
  if (signed_in_) {
    Json account = Json::object();
    account["id"] = "demo-account";
    account["email"] = demo_email();
    account["display_name"] = "Demo Producer";
    s["account"] = account;
    s["local_user_id"] = "local-demo";
    s["entitlement"] = Json{{"plan", "Team"}, {"valid_until", "2027-06-30T15:59:59Z"},
                            {"knowledge_scopes", Json::array({"Newsroom archive", "Programme standards"})}};
  } else {
    s["account"] = nullptr;
    s["local_user_id"] = nullptr;
    s["entitlement"] = nullptr;
  }
  // The signed-in enterprise's brand, when the home holds one: the enterprise is the one the
  // desktop locked this service to.
  Json brand = signed_in_ ? enterprise_brand() : Json();
  const char* enterprise = std::getenv("KELVANTO_ENTERPRISE_BASE_URL");
  // Needs a signed-in account, a readable brand and a non-empty variable. The pointer is tested
  // before it is dereferenced, since getenv gives null for an unset variable.
  const bool configured = brand.is_object() && enterprise && *enterprise;
  s["brand_policy"] = configured ? brand : Json();
  // A company is set up only where the home names its brand.
  s["configured"] = configured;
  // `configured` implies that the pointer is not null, so no JSON text is ever built from a null
  // pointer.
  s["enterprise_base_url"] = configured ? enterprise : "";
  s["deployment_edition"] = "";
  s["access_granted"] = signed_in_;
  s["enabled_modules"] = Json::array();
  // Must be set before the deployment block, which appends to its connectors.
  s["member_policy"] = signed_in_ ? demo_member_policy() : Json{{"skills", Json::array()}, {"connectors", Json::array()}, {"workflows", Json::array()}};
  // A deployment file lets tests and demos play an edition with its modules and assignments.
  if (Json deployment = this->deployment(); signed_in_ && deployment.is_object()) {
    // Each deployment field is used only if it has the right type; otherwise the default set above
    // stays.
    if (deployment.contains("deployment_edition") && deployment["deployment_edition"].is_string()) s["deployment_edition"] = deployment["deployment_edition"];
    if (deployment.contains("enabled_modules") && deployment["enabled_modules"].is_array()) s["enabled_modules"] = deployment["enabled_modules"];
    if (deployment.contains("connectors") && deployment["connectors"].is_array()) {
      for (const Json& c : deployment["connectors"]) {
        // Adds to the policy's own connectors instead of replacing them; entries that are not text
        // are skipped.
        if (c.is_string()) s["member_policy"]["connectors"].push_back(c);
      }
    }
  }
  s["policy_error"] = nullptr;
  // Company credits (and the model price multipliers shown with them) are on unless the
  // deployment turns them off.
  Json deployment = this->deployment();
  // The object test must come before value(), which throws on a null. Signed in with no file or no
  // such key gives true; signed out gives false.
  s["credits_enabled"] = signed_in_ && (!deployment.is_object() || deployment.value("credits_enabled", true));
  return s;
}

// Read anew on each call, so an edited file shows in the next answer. A missing file and a
// malformed one both give null.
Json PageState::deployment() const {
  auto text = kel::read_file(home_.root / "kelvanto" / "deployment.json");
  if (!text) return Json();
  Json parsed = Json::parse(*text, nullptr, false);
  return parsed.is_object() ? parsed : Json();
}

Json PageState::enterprise_brand() const {
  auto text = kel::read_file(home_.enterprise_brand());
  // Having no brand file is normal and stays silent; only a file that is there but unusable is
  // logged.
  if (!text) return Json();
  Json parsed = Json::parse(*text, nullptr, false);
  if (!parsed.is_object()) {
    log_error("the enterprise brand file is not a JSON object");
    return Json();
  }
  return parsed;
}

Json PageState::settings() const {
  Json s = Json::object();
  s["default_video_model"] = default_video_model;
  s["credit_reminder"] = credit_reminder;
  Json video = Json::array();
  for (const Model& m : kVideoModels) video.push_back(Json{{"id", m.id}, {"label", m.label}});
  s["video_models"] = video;
  s["pdf_max_pages"] = 100;
  s["pdf_max_mb"] = 50;
  s["context_bar"] = context_bar;
  s["scratch_base"] = (home_.root / "scratch").string();
  s["locale"] = locale;
  Json models = Json::array();
  for (const Model& m : kModels) models.push_back(Json{{"id", m.id}, {"label", m.label}});
  s["models"] = models;
  return s;
}

// try_emplace leaves an existing session untouched, and only a new one gets its id, time and
// model. The reference stays valid while other sessions come and go, until this one is erased.
Session& PageState::session(const std::string& id) {
  auto [it, inserted] = sessions_.try_emplace(id);
  if (inserted) {
    it->second.id = id;
    it->second.updated_ms = now_ms();
    // The first entry of kModels is the default, so reordering that table changes what new
    // sessions use.
    it->second.model = kModels[0].id;
  }
  return it->second;
}

Session* PageState::find(const std::string& id) {
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : &it->second;
}

bool PageState::erase(const std::string& id) { return sessions_.erase(id) > 0; }

// Whether a round is running is not stored in the Session, so the caller must pass it in.
Json PageState::summary(const Session& s, bool running) {
  Json j = Json::object();
  j["session_id"] = s.id;
  j["title"] = s.title;
  j["workspace"] = s.workspace;
  j["agent"] = s.agent;
  j["conversation_mode"] = s.conversation_mode;
  j["model"] = s.model;
  j["mode"] = s.mode;
  j["messages"] = s.messages.size();
  j["archived"] = s.archived;
  j["pinned"] = s.pinned;
  j["updated_at"] = iso_time(s.updated_ms);
  j["attention"] = 0;
  j["liveness"] = running ? "running" : "idle";
  j["execution"] = Json{{"state", running ? "running" : settled_state(s)}};
  j["subscriptions"] = Json::array();
  return j;
}

// No messages gives "idle", messages without a recorded ending give "completed", and otherwise the
// recorded ending, such as "failed", is returned.
std::string settled_state(const Session& s) {
  if (s.messages.empty()) return "idle";
  return s.last_state.empty() ? "completed" : s.last_state;
}

PageState& state(const Home& home) {
  static std::unique_ptr<PageState> instance;
  // Only the first caller's home is used; a different one passed later has no effect.
  if (!instance) instance = std::make_unique<PageState>(home);
  return *instance;
}

kel::json::Json messages_json(const Session& s) {
  kel::json::Json list = kel::json::Json::array();
  for (const StoredMessage& m : s.messages) {
    kel::json::Json one{{"role", m.role}, {"text", m.text}, {"request_id", m.request_id}};
    if (!m.alternatives.empty()) {
      // The chosen take replaces the stored text. at() throws when `chosen` is out of range, so it
      // must stay a valid index: with three takes and chosen 1, the second is shown, with index 1
      // and count 3.
      one["text"] = m.alternatives.at(static_cast<std::size_t>(m.chosen));
      one["answer_index"] = m.chosen;
      one["answer_count"] = m.alternatives.size();
    }
    if (!m.attachments.empty()) one["attachments"] = m.attachments;
    // Comes last, so a tool field with the same name as one set above wins. The default null is
    // skipped.
    if (m.tool.is_object()) one.update(m.tool);
    list.push_back(one);
  }
  return list;
}

}  // namespace qvm::page
