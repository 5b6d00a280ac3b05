#include "handlers/handlers.hpp"
#include "page/page_state.hpp"

namespace standin::handlers {

void health(Exchange& ex) {
  if (ex.service.behaviour.wrong_content_type) {
    static constexpr char kText[] = "ok";
    soup_server_message_set_status(ex.msg, SOUP_STATUS_OK, nullptr);
    soup_server_message_set_response(ex.msg, "text/plain", SOUP_MEMORY_STATIC, kText, sizeof kText - 1);
    return;
  }
  kel::json::Json body = kel::json::Json::object();
  body["status"] = "ok";
  body["service"] = "qvm-standin";
  body["profile"] = ex.service.profile;
  // What the page starts a fresh conversation with: the chat toggle, the preferred model and
  // the folder a new task works in.
  body["text_chat_enabled"] = true;
  body["model"] = page::kModels[0].id;
  body["default_workspace"] = page::state(ex.service.home).default_workspace();
  ex.reply_json(SOUP_STATUS_OK, body);
}

}  // namespace qvm::handlers
