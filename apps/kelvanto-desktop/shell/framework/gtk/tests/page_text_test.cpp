#include <gtest/gtest.h>

#include "gtk_app.hpp"

namespace {

using namespace kel::fw::gtk;

TEST(PageText, WindowUrlsArePathsOnTheAppSchemeUnlessAbsolute) {
  struct Case {
    const char* url;
    const char* resolved;
  } cases[] = {
      {"index.html", "kelvanto://localhost/index.html"},
      {"/index.html", "kelvanto://localhost/index.html"},
      {"", "kelvanto://localhost/"},
      {"https://portal.example.com/login", "https://portal.example.com/login"},
      {"about:blank", "about:blank"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_window_url(c.url), c.resolved) << c.url;
}

TEST(PageText, PreludeCarriesTheNonceAndLeavesTheTransport) {
  std::string prelude = bridge_prelude("0123abcd");
  EXPECT_NE(prelude.find("var n=\"0123abcd\""), std::string::npos);
  EXPECT_NE(prelude.find("__KELVANTO_IPC__"), std::string::npos);
  EXPECT_NE(prelude.find("messageHandlers.kelvanto"), std::string::npos);
}

}  // namespace

namespace {

// The prelude in a bare script context: a message handler that counts what was posted to it,
// and the outcome of every call made through the transport it leaves.
struct PreludeRun {
  // Every run shares one machine, kept for the test program's life as a web process keeps its
  // own: ending a machine runs a shared_ptr release inside JavaScriptCore that the checked
  // build's vptr check, not knowing JavaScriptCore's types, stops the program on.
  static JSCVirtualMachine* machine() {
    static JSCVirtualMachine* kept = jsc_virtual_machine_new();
    return kept;
  }
  JSCContext* context = jsc_context_new_with_virtual_machine(machine());
  // `carrier`: a script run before the prelude, to stand in for the page carrier.
  explicit PreludeRun(const std::string& carrier = "") {
    run("var window=this;var posted=0;var outcome=[];var sent=[];"
        "window.webkit={messageHandlers:{kelvanto:{postMessage:function(o){posted++;sent.push('post:'+o.cmd);"
        "return Promise.resolve('null');}}}};");
    if (!carrier.empty()) run(carrier);
    run(bridge_prelude("0123abcd"));
    run("var ipc=window.__KELVANTO_IPC__;"
        "function call(m){ipc(m).then(function(){outcome.push('posted');},function(e){outcome.push(e);});}");
  }
  ~PreludeRun() { g_object_unref(context); }
  PreludeRun(const PreludeRun&) = delete;
  PreludeRun& operator=(const PreludeRun&) = delete;

  std::string run(const std::string& script) {
    JSCValue* value = jsc_context_evaluate(context, script.c_str(), gssize(script.size()));
    JSCException* exception = jsc_context_get_exception(context);
    EXPECT_EQ(exception, nullptr) << (exception ? jsc_exception_get_message(exception) : "");
    char* text = jsc_value_to_string(value);
    std::string out = text ? text : "";
    g_free(text);
    g_object_unref(value);
    return out;
  }
};

// What the native side refuses as too large never leaves the page; what it takes goes whole.
// Texts are measured as the native side does, in UTF-8 bytes; large byte members are built
// as joined halves, whose length the check reads without laying them out.
TEST(PageText, PreludeRefusesOversizedMessagesWithoutPostingThem) {
  const std::string args = std::to_string(kMaxArgumentText);
  const std::string bytes = std::to_string(kMaxByteText);
  auto text = [](const std::string& unit, const std::string& count) {
    return "(function(){var n=" + count + ",u=" + unit + ",s='';while(n>0){if(n&1)s+=u;u+=u;n>>=1;}return s;})()";
  };
  struct Case {
    const char* name;
    std::string message;
    bool refused;
  } cases[] = {
      {"ASCII arguments at the limit", "{cmd:'c',args:" + text("'x'", args) + "}", false},
      {"ASCII arguments one byte over", "{cmd:'c',args:" + text("'x'", args + "+1") + "}", true},
      {"two-byte characters at the limit", "{cmd:'c',args:" + text("'\\u00e9'", args + "/2") + "}", false},
      {"two-byte characters and one ASCII byte over", "{cmd:'c',args:" + text("'\\u00e9'", args + "/2") + "+'x'}", true},
      {"three-byte characters at the limit", "{cmd:'c',args:" + text("'\\u4e2d'", args + "/3|0") + "}", false},
      {"three-byte characters over", "{cmd:'c',args:" + text("'\\u4e2d'", "(" + args + "/3|0)+1") + "}", true},
      {"four-byte pairs at the limit", "{cmd:'c',args:" + text("'\\ud83d\\ude00'", args + "/4") + "}", false},
      {"four-byte pairs over", "{cmd:'c',args:" + text("'\\ud83d\\ude00'", args + "/4+1") + "}", true},
      {"raw bytes at the limit", "{cmd:'c',raw:" + text("'A'", bytes) + "}", false},
      {"raw bytes over", "{cmd:'c',raw:" + text("'A'", bytes + "+1") + "}", true},
      {"byte members over together", "{cmd:'c',args:'{}',bin:[{key:'a',data:" + text("'A'", bytes + "-4") +
                                          "},{key:'b',data:'AAAAAAAA'}]}", true},
      {"byte members at the limit together", "{cmd:'c',args:'{}',bin:[{key:'a',data:" + text("'A'", bytes + "-8") +
                                                 "},{key:'b',data:'AAAAAAAA'}]}", false},
  };
  for (const auto& c : cases) {
    PreludeRun page;
    page.run("call(" + c.message + ");");
    EXPECT_EQ(page.run("String(posted)"), c.refused ? "0" : "1") << c.name;
    EXPECT_EQ(page.run("JSON.stringify(outcome)"), c.refused ? R"(["\"bridge message too large\""])" : R"(["posted"])")
        << c.name;
  }
}

}  // namespace

namespace {

// A script message sent while the carrier still holds calls for its socket waits until they
// have left, and so do the calls after it; then they are all posted at once, in order.
TEST(PageText, ScriptMessagesWaitForTheSocketCallsBeforeThem) {
  PreludeRun page(
      "var holding=true,flushedThen=null;"
      "window.__KELVANTO_CARRIER_SLOT__={share:function(){},put:function(){return null;},release:function(){},"
      "call:function(t,y,r){sent.push('socket:'+JSON.parse(t).cmd);return true;},"
      "flushed:function(f){if(!holding)return true;flushedThen=f;return false;}};");
  page.run("ipc({cmd:'a',args:'{}'});ipc({cmd:'b',raw:'AA=='});ipc({cmd:'c',args:'{}'});ipc({cmd:'d',raw:'AA=='});");
  EXPECT_EQ(page.run("sent.join()"), "socket:a");
  page.run("holding=false;flushedThen();");
  EXPECT_EQ(page.run("sent.join()"), "socket:a,post:b,post:c,post:d");
  // Nothing held: a script message goes at once.
  page.run("ipc({cmd:'e',raw:'AA=='});");
  EXPECT_EQ(page.run("sent.join()"), "socket:a,post:b,post:c,post:d,post:e");
}

}  // namespace

namespace {

// Bytes the carrier's region cannot hold are larger than any call may carry: the transport's
// `put` refuses them with the size sentence, where bytes it only cannot take now (null) go on
// as base64 and bytes it took name their place.
TEST(PageText, BytesTheRegionCannotHoldAreRefusedWithTheSizeSentence) {
  PreludeRun page(
      "window.__KELVANTO_CARRIER_SLOT__={share:function(){},release:function(){},"
      "put:function(b){return b.length>4?false:b.length>2?null:{offset:64,length:b.length,lease:1};}};");
  page.run("var tried=function(n){try{return JSON.stringify(ipc.put(new Uint8Array(n)));}catch(e){return 'refused '+e;}};");
  EXPECT_EQ(page.run("tried(2)"), R"({"offset":64,"length":2,"lease":1})");
  EXPECT_EQ(page.run("tried(3)"), "null");
  EXPECT_EQ(page.run("tried(5)"), R"(refused "bridge message too large")");
}

}  // namespace
