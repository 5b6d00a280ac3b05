// Pure helpers of the backend: window URLs and the bridge prelude.
#include "gtk_app.hpp"

namespace kel::fw::gtk {

std::string resolve_window_url(std::string_view url) {
  if (url.find("://") != std::string_view::npos || url.starts_with("about:") || url.starts_with("data:")) {
    return std::string(url);
  }
  while (url.starts_with("/")) url.remove_prefix(1);
  return std::string(kAppOrigin) + "/" + std::string(url);
}

std::string bridge_prelude(const std::string& nonce) {
  // The handler is taken now, before any page script can replace window.webkit.
  // So is the page carrier, if the web process has one; no page script ever sees it, and what
  // it holds is handed out only with this view's key.
  return "(function(){var c=window.__KELVANTO_CARRIER__;try{delete window.__KELVANTO_CARRIER__;}catch(e){}"
         "var h=window.webkit&&window.webkit.messageHandlers&&window.webkit.messageHandlers.kelvanto;"
         "if(!h)return;var n=" + json::quote(nonce) + ";var post=h.postMessage.bind(h);"
         "var f=function(m){"
         "var o={cmd:String(m.cmd),nonce:n};if(typeof m.raw==='string')o.raw=m.raw;else o.args=String(m.args);"
         "if(Array.isArray(m.bin))o.bin=m.bin;return post(o);};"
         "if(typeof c==='function')f.take=function(id){return new Promise(function(y,r){c(String(id),n,y,r);});};"
         "Object.defineProperty(window,'__KELVANTO_IPC__',{configurable:true,writable:true,value:f});})();";
}

}  // namespace kel::fw::gtk
