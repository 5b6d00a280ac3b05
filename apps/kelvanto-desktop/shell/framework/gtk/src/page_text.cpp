// Pure helpers of the backend: URLs and the bridge prelude.
#include <glib.h>

#include "gtk_app.hpp"

namespace kel::fw::gtk {

std::string origin_of(std::string_view url) {
  GUri* uri = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!uri) return {};
  std::string origin;
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  if (scheme && host && *host) {
    gchar* lower = g_ascii_strdown(host, -1);
    origin = std::string(scheme) + "://" + lower;
    g_free(lower);
    int port = g_uri_get_port(uri);
    if (port > 0) origin += ":" + std::to_string(port);
  }
  g_uri_unref(uri);
  return origin;
}

std::string resolve_window_url(std::string_view url) {
  if (url.find("://") != std::string_view::npos || url.starts_with("about:") || url.starts_with("data:")) {
    return std::string(url);
  }
  while (url.starts_with("/")) url.remove_prefix(1);
  return std::string(kAppOrigin) + "/" + std::string(url);
}

std::string bridge_prelude(const std::string& nonce) {
  // The handler is taken now, before any page script can replace window.webkit.
  return "(function(){var h=window.webkit&&window.webkit.messageHandlers&&window.webkit.messageHandlers.kelvanto;"
         "if(!h)return;var n=" + json::quote(nonce) + ";var post=h.postMessage.bind(h);"
         "Object.defineProperty(window,'__KELVANTO_IPC__',{configurable:true,writable:true,value:function(m){"
         "var o={cmd:String(m.cmd),nonce:n};if(typeof m.raw==='string')o.raw=m.raw;else o.args=String(m.args);"
         "if(Array.isArray(m.bin))o.bin=m.bin;return post(o);}});})();";
}

}  // namespace kel::fw::gtk
