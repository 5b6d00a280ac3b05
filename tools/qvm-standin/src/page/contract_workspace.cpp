/*
 * Serves a small contract workspace page and the JSON routes around it. contract_page gives the
 * address at which the page can be framed, and contract_workspace_page sends the HTML, whose
 * script talks to its parent window through posted messages. contract_task_create opens a session
 * in the shared PageState and keeps a JSON record of it in a list of its own. contract_tasks reads
 * that list back, asking order_listed about each task, so a new task may not show at once.
 */
#include "page/contract_workspace.hpp"

#include <string>
#include <vector>

#include "kelvanto/core/random.hpp"
#include "page/media.hpp"
#include "page/page_api.hpp"
#include "page/page_state.hpp"

namespace standin::page {
namespace {

using kel::json::Json;

// The workspace reports its tab and role, follows the page's navigation, and asks the page to
// save a draft. Its role comes from the address (?role=lawyer) so tests can play each one.
constexpr char kWorkspaceHtml[] = R"html(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Bresko contract workspace</title>
<style>
body { font: 14px/1.5 system-ui, sans-serif; margin: 0; color: #1f2937; background: #f8fafc; }
header { background: #0f3d5e; color: #fff; padding: 14px 20px; display: flex; justify-content: space-between; }
main { padding: 20px; display: grid; gap: 14px; }
.card { background: #fff; border: 1px solid #e2e8f0; border-radius: 10px; padding: 16px; }
button { font: inherit; padding: 8px 14px; border-radius: 8px; border: 1px solid #0f3d5e; background: #0f3d5e; color: #fff; cursor: pointer; }
#log { font-family: ui-monospace, monospace; font-size: 12px; color: #475569; white-space: pre-line; }
</style></head>
<body>
<header><strong>Bresko Contracts</strong><span id="module"></span></header>
<main>
  <div class="card"><h2 id="title">Contract drafting</h2><p>Lease agreement LA-2026-118 · Studio 3, Lanhe Broadcasting Centre</p>
  <button id="download" type="button">Download draft</button></div>
  <div class="card"><div id="log"></div></div>
</main>
<script>
const TABS = { contractDrafting: 'drafting', contractReview: 'review', library: 'library', enterpriseSettings: 'settings' };
const TITLES = { drafting: 'Contract drafting', review: 'Contract review', library: 'Contract library', settings: 'Enterprise settings' };
const params = new URLSearchParams(location.search);
const role = params.get('role') || 'business';
let tab = TABS[params.get('module')] || 'drafting';
let counter = 0;
const log = (line) => { document.getElementById('log').textContent += line + '\n'; };
const show = () => { document.getElementById('title').textContent = TITLES[tab] || tab; document.getElementById('module').textContent = tab + ' · ' + role; };
const report = () => parent.postMessage({ type: 'bresko-contract:tab', tab, role }, '*');
window.addEventListener('message', (event) => {
  if (event.source !== parent) return;
  const data = event.data || {};
  if (data.type === 'bresko-contract:navigate' && TITLES[data.tab]) { tab = data.tab; show(); log('navigate ' + tab); }
  if (data.type === 'bresko-contract:download-result') { log('download ' + data.requestId + ' ' + data.state); }
});
document.getElementById('download').addEventListener('click', () => {
  counter += 1;
  const bytes = new TextEncoder().encode('Lease agreement LA-2026-118\nDraft ' + counter + '\n').buffer;
  parent.postMessage({ type: 'bresko-contract:download', requestId: 'req-' + counter, fileName: 'LA-2026-118 draft.txt', bytes }, '*', [bytes]);
});
show();
report();
</script>
</body></html>
)html";

// Each record is a copy made at creation: a later change to the session's title does not reach it.
// Here records are only added, so the list keeps the order of creation.
struct ContractTasks {
  std::vector<Json> tasks;
};

// Kept in memory for the life of the process, so the tasks are gone after a restart.
ContractTasks& contract_tasks_state() {
  static ContractTasks instance;
  return instance;
}

}  // namespace

void contract_workspace_page(Exchange& ex) {
  soup_server_message_set_status(ex.msg, SOUP_STATUS_OK, nullptr);
  // SOUP_MEMORY_STATIC makes libsoup use the buffer without copying or freeing it, which is why
  // the HTML must be a static array. One is taken from sizeof to leave out the closing null byte.
  soup_server_message_set_response(ex.msg, "text/html; charset=utf-8", SOUP_MEMORY_STATIC, kWorkspaceHtml,
                                   sizeof(kWorkspaceHtml) - 1);
}

// Ends without a slash because the paths joined to it begin with one.
std::string contract_system_origin(int port) { return "http://localhost:" + std::to_string(port); }

void contract_page(Exchange& ex) {
  GUri* uri = soup_server_message_get_uri(ex.msg);
  // GLib gives -1 when the address holds no port, and a missing address is mapped to the same
  // value, so one test covers both.
  int port = uri ? g_uri_get_port(uri) : -1;
  if (port <= 0) return ex.reply_error(SOUP_STATUS_INTERNAL_SERVER_ERROR, "the service's port is unknown");
  std::string url = contract_system_origin(port) + std::string(kContractWorkspacePath);
  ex.reply_json(SOUP_STATUS_OK, Json{{"url", url}});
}

void contract_tasks(Exchange& ex) {
  Json list = Json::array();
  // A task made while slowOrders was on is listed only once its listing time has come.
  for (const Json& t : contract_tasks_state().tasks) {
    if (order_listed(t.value("task_id", ""))) list.push_back(t);
  }
  ex.reply_json(SOUP_STATUS_OK, Json{{"tasks", list}});
}

void contract_task_create(Exchange& ex) {
  auto id = kel::uuid_v4();
  // The id is made before anything is stored, so a failure here leaves no half-made session or
  // task.
  if (!id) return ex.reply_error(SOUP_STATUS_INTERNAL_SERVER_ERROR, "could not make a task id");
  PageState& st = state(ex.service.home);
  Session& s = st.session(kel::uuid_hyphenated(*id));
  s.title = "Bresko lease approval";
  s.agent = "cowork";
  s.workspace = st.default_workspace();
  // Must be set before the task is built, since created_at is formatted from it.
  s.updated_ms = now_ms();
  // The task takes the session's id as its task_id, so the same id finds both the task and its
  // conversation.
  Json task{{"task_id", s.id}, {"title", s.title}, {"created_at", iso_time(s.updated_ms)}};
  contract_tasks_state().tasks.push_back(task);
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}, {"task", task}, {"workspace", s.workspace}});
  // Passes on the id that contract_tasks later hands to order_listed, so both calls must use the
  // same one.
  answer_order_slowly(ex, {s.id});
}

}  // namespace standin::page
