#include "handlers/handlers.hpp"

namespace qvm::handlers {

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
  ex.reply_json(SOUP_STATUS_OK, body);
}

}  // namespace qvm::handlers
