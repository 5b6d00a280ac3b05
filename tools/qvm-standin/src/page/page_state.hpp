#pragma once
// What the development service keeps for the page: the demo account, settings, sessions with
// their messages, and the personas it offers. Lives in memory on the main loop's thread; only
// the demo account's credentials are a file.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "home.hpp"
#include "kelvanto/core/json.hpp"

namespace standin::page {

struct StoredMessage {
  std::string role;  // "user", "assistant", "notice", "tool"
  std::string text;
  std::string request_id;
  // Further fields the message is answered with: a finished tool step's name, status and result,
  // as the stream reported them, or the question a stored answer names (`item_id`).
  kel::json::Json tool = nullptr;
  // A chat answer's other takes (regenerated), and which one is shown.
  std::vector<std::string> alternatives = {};
  int chosen = 0;
  std::vector<std::string> attachments = {};
};

struct Session {
  std::string id;
  std::string title;
  std::string workspace;
  std::string agent = "cowork";
  std::string conversation_mode = "task";
  std::string model;
  std::string mode = "interactive";
  bool archived = false;
  bool pinned = false;
  std::int64_t updated_ms = 0;
  std::vector<StoredMessage> messages;
  std::vector<std::string> artifacts;  // relative paths of files the task produced
  std::int64_t tokens = 0;
  bool unattended = false;
  // How its last round ended ("completed", "failed" or "stopped"); empty before any ended.
  std::string last_state;
};

struct Model {
  const char* id;
  const char* label;
};

// The models the picker offers: the service's own choice, announced in /v1/settings and the
// health answer's preferred `model`.
inline constexpr Model kModels[] = {
    {"kelvanto-standard", "Kelvanto Standard"},
    {"kelvanto-fast", "Kelvanto Fast"},
    {"kelvanto-reasoning", "Kelvanto Reasoning"},
};

// The video models Settings may choose the default from (`video_models` of /v1/settings).
inline constexpr Model kVideoModels[] = {
    {"kelvanto-video-std", "Kelvanto Video Standard"},
    {"kelvanto-video-pro", "Kelvanto Video Pro"},
};

// Models the media tools call, which no picker offers.
inline constexpr Model kImageModels[] = {
    {"kelvanto-image", "Kelvanto Image"},
};

class PageState {
 public:
  explicit PageState(Home home);

  const Home& home() const { return home_; }
  bool signed_in() const { return signed_in_; }
  std::string demo_email() const { return "demo@kelvanto.local"; }
  // Checks the demo account's credentials (kelvanto/demo-account.json below QVM_HOME).
  bool check_login(const std::string& email, const std::string& password);
  void set_signed_in(bool value) { signed_in_ = value; }

  kel::json::Json account_status() const;
  // The brand policy of the signed-in enterprise ({name, logo_data_url, theme}), or null.
  kel::json::Json enterprise_brand() const;
  // kelvanto/deployment.json: {deployment_edition, enabled_modules, connectors}, or null.
  kel::json::Json deployment() const;
  kel::json::Json settings() const;
  std::string default_workspace() const;
  std::string locale = "zh-CN";
  // Settings → Model usage: the default video model and the credit reminder {mode, threshold}.
  std::string default_video_model;
  kel::json::Json credit_reminder = kel::json::Json{{"mode", "never"}, {"threshold", 0}};
  // Settings → General: whether conversations show the context window bar.
  bool context_bar = true;

  Session& session(const std::string& id);  // created when missing
  Session* find(const std::string& id);
  bool erase(const std::string& id);
  const std::map<std::string, Session>& sessions() const { return sessions_; }
  static kel::json::Json summary(const Session& s, bool running);

 private:
  Home home_;
  bool signed_in_ = true;
  std::map<std::string, Session> sessions_;
};

// A session's messages as the page reads them back.
// The state a conversation whose round is not running reports: how its last round ended.
std::string settled_state(const Session& s);
kel::json::Json messages_json(const Session& s);

// The one state of this process.
PageState& state(const Home& home);

std::int64_t now_ms();
std::string iso_time(std::int64_t ms);

}  // namespace qvm::page
