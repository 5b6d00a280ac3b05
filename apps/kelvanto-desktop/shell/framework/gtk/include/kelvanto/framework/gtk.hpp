#pragma once
// The real backend: GTK 3 windows, WebKitGTK 4.1 webviews, an AppIndicator tray and native
// dialogs. Every GTK call runs on the thread that called `run`.
#include "kelvanto/framework/framework.hpp"

namespace kel::fw::gtk {

// Runs the program until it exits and answers the process's exit code: 0 when this start
// handed over to a running instance, 101 when the display, the build or the setup hook fails,
// else the code of the exit request.
//
// With KELVANTO_WEBVIEW_AUTOMATION=1 in the environment, WebKit automation is allowed and
// every webview is created controlled by automation, so that WebKitWebDriver can drive the
// real window: an automation session's first browsing context is the main webview, later
// ones are new windows of the app origin labelled "automation-N".
//
// With KELVANTO_FIRST_RENDER_PROBE=1 (the start-up benchmark), the program prints the line
// "kelvanto:first-render" once its first window has loaded and painted its page, and exits 0.
int run(Builder builder);

}  // namespace kel::fw::gtk
