// Pure helpers of the backend: window URLs and the bridge prelude.
#include "gtk_app.hpp"
#include "page_channel.hpp"

#include <string>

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
  // Its slice region is shared with this key; a call whose bytes went there (`bin` members
  // naming a region) owns it until the program has copied them out or its answer comes. A
  // call goes over the carrier's call
  // socket, once it is there, when it has no bytes or only the one member in the region; the
  // others are script messages. Calls keep their order: none takes the socket while a script
  // message is unanswered, and no script message leaves before the calls the carrier still holds
  // for the socket (those held are posted in order from the carrier's call, not from promise
  // jobs, which could run after a later message). A text longer than a frame's payload has more bytes than that too. A
// name holding a lone surrogate is a script message, whose text WebKit reads with a replacement
// character, where the socket's strict reader would refuse the whole call.
  return "(function(){var c=window.__KELVANTO_CARRIER__,s=window.__KELVANTO_CARRIER_SLOT__;"
         "try{delete window.__KELVANTO_CARRIER__;delete window.__KELVANTO_CARRIER_SLOT__;}catch(e){}"
         "var h=window.webkit&&window.webkit.messageHandlers&&window.webkit.messageHandlers.kelvanto;"
         "if(!h)return;var n=" + json::quote(nonce) + ";var pm=h.postMessage.bind(h);"
         "var wf=String.prototype.isWellFormed;var posted=0;var ended=function(){posted--;};"
         "var held=[];var go=function(){var q=held;held=[];for(var i=0;i<q.length;i++){try{q[i].y(pm(q[i].o));}catch(e){q[i].n(e);}}};"
         "var post=function(o){posted++;var p;try{if(held.length||(s&&typeof s.flushed==='function'&&!s.flushed(go)))"
         "p=new Promise(function(y,r){held.push({o:o,y:y,n:r});});else p=pm(o);}catch(e){posted--;throw e;}"
         "p.then(ended,ended);return p;};"
         "var send=function(o){var b=o.bin?o.bin.length===1&&o.bin[0].region:typeof o.raw!=='string';"
         "if(!b||posted||!s||typeof s.call!=='function'||(wf&&!wf.call(o.cmd)))return post(o);var m={cmd:o.cmd,args:o.args};"
         "if(o.bin){m.key=o.bin[0].key;m.offset=b.offset;m.length=b.length;m.lease=b.lease;}"
         "var t=JSON.stringify(m);if(t.length>" + std::to_string(kChannelMaxPayload) + ")return post(o);var d=false;var p=new Promise(function(y,r){d=s.call(t,y,r);});return d?p:post(o);};"
         // A message the native side would refuse as too large is refused here, unposted:
         // posting it first copies it whole into the program, which holds its main loop.
         // Limits are on UTF-8 bytes; a text's UTF-16 length is at most its byte count and at
         // least a third of it, so bytes are counted only where the length leaves it open.
         // Base64 texts are ASCII: their length is their byte count.
         "var A=" + std::to_string(kMaxArgumentText) + ",B=" + std::to_string(kMaxByteText) +
         ",big=" + json::quote(kTooLargeMessage) + ";"
         "var over=function(t,max){var b=t.length;if(b>max)return true;if(b*3<=max)return false;"
         "for(var i=0;i<t.length;i++){var c=t.charCodeAt(i);if(c<128)continue;b+=c<2048?1:2;"
         "if(c>=0xD800&&c<0xDC00&&i+1<t.length){var d=t.charCodeAt(i+1);if(d>=0xDC00&&d<0xE000)i++;}"
         "if(b>max)return true;}return false;};"
         "var large=function(o){var left=B;if(typeof o.raw==='string'){if(o.raw.length>left)return true;left-=o.raw.length;}"
         "else if(over(o.args,A))return true;"
         "for(var i=0;o.bin&&i<o.bin.length;i++){var b=o.bin[i];"
         "if(b&&typeof b.key==='string'&&typeof b.data==='string'){if(b.data.length>left)return true;left-=b.data.length;}}"
         "return false;};"
         "var f=function(m){"
         "var o={cmd:String(m.cmd),nonce:n};if(typeof m.raw==='string')o.raw=m.raw;else o.args=String(m.args);"
         // The call under this lease owns the region until the program has copied its bytes out
         // (the carrier hears it from the program) or it has its answer, whichever is first.
         "var lease=null;if(Array.isArray(m.bin)){o.bin=m.bin;m.bin.forEach(function(b){if(b&&b.region&&lease===null)lease=b.region.lease;});}"
         "var free=function(){s.release(lease);};"
         "if(large(o)){if(lease!==null)free();return Promise.reject(big);}"
         "if(lease===null)return send(o);var p;try{p=send(o);}catch(e){free();throw e;}"
         "p.then(free,free);return p;};"
         "if(typeof c==='function')f.take=function(id){return new Promise(function(y,r){c(String(id),n,y,r);});};"
         // Bytes larger than the region holds are larger than any call may carry. `free` says
         // whether the region can take a call's bytes now, and else calls back once it may.
         "if(s&&typeof s.put==='function'){s.share(n);f.put=function(b){var r=s.put(b);if(r===false)throw big;return r;};"
         "if(typeof s.free==='function')f.free=function(then){return s.free(then);};"
         // A call that fails before it is sent gives back the region its bytes went to.
         "f.release=function(l){s.release(l);};}"
         "Object.defineProperty(window,'__KELVANTO_IPC__',{configurable:true,writable:true,value:f});})();";
}

}  // namespace kel::fw::gtk
