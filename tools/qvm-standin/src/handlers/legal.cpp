#include <system_error>

#include "handlers/handlers.hpp"
#include "kelvanto/core/fs.hpp"

namespace standin::handlers {

// The contract portal entry an administrator configured: kelvanto/legal-entry.json under the
// home, handed on as it is; without it the module is not configured.
void legal_entry(Exchange& ex) {
  auto text = kel::read_file(ex.service.home.legal_entry());
  if (!text) {
    ex.reply_json(SOUP_STATUS_OK, kel::json::Json{{"configured", false}, {"entry", nullptr}});
    return;
  }
  kel::json::Json entry = kel::json::Json::parse(*text, nullptr, false);
  if (entry.is_discarded()) {
    ex.reply_error(SOUP_STATUS_INTERNAL_SERVER_ERROR, "the contract portal entry is not JSON");
    return;
  }
  ex.reply_json(SOUP_STATUS_OK, kel::json::Json{{"configured", true}, {"entry", entry}});
}

}  // namespace standin::handlers
