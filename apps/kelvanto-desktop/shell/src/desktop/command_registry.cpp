/*
 * Builds the slash command catalogue as JSON text from one constant table, and supplies a fixed
 * JSON answer on native computer access. Each table row becomes one JSON object in table order:
 * enum values pass through name_of to become strings, and the other fields are copied across.
 * Nothing here runs a command; a row only describes how it is reached, by its transport and
 * target. There is no mutable shared state, so calls need no order and yield the same text each
 * time.
 */
#include "desktop/command_registry.hpp"

#include <array>
#include <string_view>

#include "kelvanto/core/json.hpp"

namespace kel::desktop {

namespace {

enum class Category { Conversation, ModelAndAccess, Tools, Account, System };
enum class Transport { Native, Rest, AppServer, Session };

// The returned words are part of the published JSON, so changing one changes what readers of the
// catalogue receive. They are string literals, so the view stays valid after the return.
std::string_view name_of(Category c) {
  switch (c) {
    case Category::Conversation: return "conversation";
    case Category::ModelAndAccess: return "model_and_access";
    case Category::Tools: return "tools";
    case Category::Account: return "account";
    case Category::System: return "system";
  }
  // Reached only for a value outside the enumerators. The switch has no default, which lets a
  // compiler warn when a new category lacks a name.
  return "";
}

std::string_view name_of(Transport t) {
  switch (t) {
    case Transport::Native: return "native";
    case Transport::Rest: return "rest";
    case Transport::AppServer: return "app_server";
    case Transport::Session: return "session";
  }
  return "";
}

// One row of the catalogue. The views point at string literals in the table, so a row owns no
// memory and the table can be constexpr.
struct Entry {
  std::string_view name;
  std::string_view alias;  // empty: none
  std::string_view usage;
  std::string_view summary;
  std::string_view summary_zh;
  Category category;
  Transport transport;
  // Read according to the transport: a bare word for Native, a path under /v1/ for Rest, and a
  // method name such as "thread/start" for AppServer. The "{thread_id}" in the target of /files is
  // published as it stands, not filled in here.
  std::string_view target;
  // False as soon as one form of the command can change something: /model both shows and changes
  // the model, so it is not read only.
  bool read_only;
  bool requires_thread;
};

using C = Category;
using T = Transport;

// Fields follow the order of Entry, and the last two booleans are read_only and then
// requires_thread, which are easy to swap unnoticed. Adding a row means raising the 23, or the
// build fails. A size larger than the number of rows would compile, but the spare entries would be
// value-initialised and published as commands with empty names.
constexpr std::array<Entry, 23> kRegistry = {{
    {"/status", "", "/status", "Show the active Kelvanto runtime and thread status",
     "查看本地运行时、当前会话和模型状态", C::System, T::Native, "status", true, false},
    {"/doctor", "", "/doctor", "Check the installation and explain how to fix common problems",
     "检查安装状态，并给出常见问题修复建议", C::System, T::Native, "doctor", true, false},
    {"/update", "", "/update [check]", "Check for and install an official Kelvanto CLI update",
     "检查并安装官方 Kelvanto CLI 更新", C::System, T::Native, "update", false, false},
    {"/settings", "", "/settings", "Show the effective local model and privacy settings",
     "查看当前生效的模型与隐私设置", C::System, T::Rest, "/v1/settings", true, false},
    {"/model", "/models", "/model [MODEL]", "Show or change the active model", "查看或切换当前模型",
     C::ModelAndAccess, T::Rest, "/v1/settings/default-model", false, false},
    {"/permissions", "/mode", "/permissions [plan|interactive|auto]", "Show or change the current thread approval mode",
     "查看或切换当前会话的审批模式", C::ModelAndAccess, T::AppServer, "kelvanto/thread/permissions/set", false, true},
    {"/new", "/clear", "/new", "Start a fresh conversation in the current workspace", "在当前工作区开始一个新会话",
     C::Conversation, T::AppServer, "thread/start", false, false},
    {"/sessions", "/history", "/sessions [QUERY]", "List or search recent conversations", "列出或搜索最近会话",
     C::Conversation, T::AppServer, "thread/list", true, false},
    {"/resume", "", "/resume [THREAD_ID]", "Choose and resume an existing Kelvanto conversation",
     "选择并继续已有的 Kelvanto 会话", C::Conversation, T::AppServer, "thread/resume", false, false},
    {"/fork", "", "/fork [THREAD_ID]", "Branch from a conversation without changing the original",
     "从会话创建分支，不改动原会话", C::Conversation, T::AppServer, "thread/fork", false, true},
    {"/rename", "", "/rename TITLE", "Rename the current conversation", "重命名当前会话", C::Conversation,
     T::AppServer, "thread/name/set", false, true},
    {"/stop", "", "/stop", "Interrupt the active turn safely", "安全停止当前正在执行的任务", C::Conversation,
     T::AppServer, "turn/interrupt", false, true},
    {"/compact", "", "/compact", "Summarize older messages to free context space", "总结较早消息，释放上下文空间",
     C::Conversation, T::AppServer, "kelvanto/thread/compact", false, true},
    {"/skills", "", "/skills [QUERY]", "List or search Skills visible to the local runtime", "列出或搜索本机可用技能",
     C::Tools, T::Rest, "/v1/skills", true, false},
    {"/plugins", "", "/plugins", "Show the runtime, providers, Skills, agents, and modules in one catalog",
     "统一查看运行时、模型、技能、Agent 与业务模块", C::Tools, T::Rest, "/v1/plugins", true, false},
    {"/skill", "", "/skill NAME [TASK]", "Run a Skill in the current conversation", "在当前会话中运行一个技能",
     C::Tools, T::AppServer, "turn/start", false, true},
    {"/mcp", "", "/mcp", "List configured MCP servers and their state", "查看已配置的 MCP 服务及连接状态", C::Tools,
     T::Rest, "/v1/mcp", true, false},
    {"/files", "/add-dir", "/files [add|add-readonly|remove PATH]", "Show or change folders available to this conversation",
     "查看或调整当前会话可访问的文件夹", C::Tools, T::Rest, "/v1/sessions/{thread_id}/roots", false, true},
    {"/login", "", "/login [EMAIL]", "Sign in to the configured Kelvanto company account",
     "登录已配置的 Kelvanto 企业账号", C::Account, T::Rest, "/v1/account/login", false, false},
    {"/logout", "", "/logout", "Sign out of the Kelvanto company account", "退出 Kelvanto 企业账号", C::Account,
     T::Rest, "/v1/account/logout", false, false},
    {"/account", "", "/account", "Show company account and module access", "查看企业账号与模块权限", C::Account,
     T::Rest, "/v1/account/status", true, false},
    {"/help", "", "/help [QUERY]", "Browse or search available commands", "浏览或搜索可用命令", C::System, T::Native,
     "help", true, false},
    {"/quit", "/exit", "/quit", "Exit the interactive CLI", "退出交互式 CLI", C::System, T::Native, "quit", true, false},
}};

}  // namespace

std::string command_registry_json() {
  // Assembled as a generic JSON value whose objects list their keys alphabetically.
  json::Json commands = json::Json::array();
  for (const Entry& e : kRegistry) {
    json::Json row = json::Json::object();
    // Readers get an array in either case: /model yields ["/models"], while /status, whose alias
    // is empty, yields [].
    row["aliases"] = e.alias.empty() ? json::Json::array() : json::Json::array({e.alias});
    row["category"] = name_of(e.category);
    row["name"] = e.name;
    row["read_only"] = e.read_only;
    row["requires_thread"] = e.requires_thread;
    row["summary"] = e.summary;
    row["summary_zh"] = e.summary_zh;
    row["target"] = e.target;
    row["transport"] = name_of(e.transport);
    row["usage"] = e.usage;
    commands.push_back(std::move(row));
  }
  json::Json registry = json::Json::object();
  registry["commands"] = std::move(commands);
  registry["schema_version"] = 2u;
  return json::compact(registry);
}

// Written out as finished text, so the keys keep this order instead of the alphabetical one of the
// catalogue.
std::string native_computer_access_json() { return R"({"supported":false,"accessibility":true})"; }

}  // namespace kel::desktop
