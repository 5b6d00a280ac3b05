/* The baseline of the start-up benchmark: the least a WebKitGTK program does to show the
 * packaged page. One window, one view, the app scheme answered from the same table by the same
 * serving function as the program, and the program's start-up brand given to the page so both
 * show the same first screen; it prints "kelvanto:first-render" two animation frames
 * after the page has loaded (when its first frame has been painted) and ends. */
#include <stdio.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

#include "serve_shim.h"

static void free_body(gpointer data) { free(data); }

static void on_scheme(WebKitURISchemeRequest* request, gpointer unused) {
  (void)unused;
  BenchResponse r = bench_serve(webkit_uri_scheme_request_get_path(request));
  GBytes* bytes = g_bytes_new_with_free_func(r.data, r.size, free_body, r.data);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, (gint64)r.size);
  webkit_uri_scheme_response_set_status(response, (guint)r.status, NULL);
  if (r.content_type[0]) webkit_uri_scheme_response_set_content_type(response, r.content_type);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

static void on_painted(GObject* view, GAsyncResult* result, gpointer unused) {
  (void)unused;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, NULL);
  if (value) g_object_unref(value);
  puts("kelvanto:first-render");
  fflush(stdout);
  gtk_main_quit();
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer unused) {
  (void)unused;
  static int done = 0;
  if (event != WEBKIT_LOAD_FINISHED || done) return;
  done = 1;
  webkit_web_view_call_async_javascript_function(
      view, "await new Promise(function(r){requestAnimationFrame(function(){requestAnimationFrame(r);});});return 1;",
      -1, NULL, NULL, NULL, NULL, on_painted, NULL);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "kelvanto", on_scheme, NULL, NULL);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "kelvanto");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "kelvanto");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* brand = webkit_user_script_new(bench_startup_brand_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(content, brand);
  webkit_user_script_unref(brand);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, NULL));
  g_object_unref(content);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1360, 900);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "kelvanto://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
