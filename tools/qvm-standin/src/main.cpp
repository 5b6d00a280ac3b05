// qvm: the development stand-in of the local agent service.
//   qvm --profile kelvanto --no-open --host 127.0.0.1 --port N   serve the API
//   qvm plugin --profile kelvanto add|remove|list ...             manage the profile's plugins
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "behaviour.hpp"
#include "cli.hpp"
#include "config_files.hpp"
#include "home.hpp"
#include "log.hpp"
#include "parent_watch.hpp"
#include "plugin.hpp"
#include "server.hpp"

namespace {

constexpr char kUsage[] =
    "usage: qvm --profile NAME [--no-open] --host ADDRESS --port N\n"
    "       qvm plugin [--profile NAME] add [--ignore-scripts] [--workspace-root] [--save-exact] PACKAGE\n"
    "       qvm plugin [--profile NAME] remove [--ignore-scripts] [--workspace-root] PACKAGE\n"
    "       qvm plugin [--profile NAME] list";

// Returns the exit code so callers can print the message and leave in one return statement.
int usage_error(const std::string& message) {
  std::fprintf(stderr, "qvm: %s\n%s\n", message.c_str(), kUsage);
  return standin::kExitUsage;
}

// Arguments are parsed before the home is resolved, so a mistyped command creates no folder.
int run_plugin_command(const std::vector<std::string>& args) {
  auto options = standin::parse_plugin_args(args);
  if (!options) return usage_error(options.error());
  auto home = standin::home_from_environment();
  if (!home) return usage_error(home.error());
  return standin::run_plugin(*options, *home);
}

// Shared by the main-loop callbacks. It owns none of its pointers: they refer to objects in serve,
// which stay alive because the loop runs inside that function.
struct Running {
  GMainLoop* loop;
  standin::Server* server;
  const standin::ServeOptions* options;
  int exit_code = 0;
};

gboolean quit_on_signal(gpointer data) {
  standin::log_line("stopping on signal");
  g_main_loop_quit(static_cast<Running*>(data)->loop);
  // Keeps the signal source installed, so a further signal while the loop is ending is still
  // handled here.
  return G_SOURCE_CONTINUE;
}

// Called directly or from a one-shot timer; G_SOURCE_REMOVE stops the timer from repeating and is
// ignored on a direct call. A failure is passed on through exit_code, because a callback cannot
// return it to serve.
gboolean start_listening(gpointer data) {
  auto* running = static_cast<Running*>(data);
  if (auto listening = running->server->listen(running->options->host, running->options->port); !listening) {
    standin::log_error(listening.error());
    running->exit_code = 1;
    g_main_loop_quit(running->loop);
    return G_SOURCE_REMOVE;
  }
  standin::log_line("development service for profile " + running->options->profile + " listening on http://" +
                running->options->host + ":" + std::to_string(running->options->port));
  return G_SOURCE_REMOVE;
}

// Checks run from cheapest to most invasive: arguments, token, home, requested behaviour, damaged
// files, and only then the writing of defaults. Nothing listens until all of them pass.
int serve(const std::vector<std::string>& args) {
  auto options = standin::parse_serve_args(args);
  if (!options) return usage_error(options.error());
  const char* token = std::getenv("KELVANTO_API_TOKEN");
  if (token == nullptr || *token == '\0') return usage_error("KELVANTO_API_TOKEN is not set");
  auto home = standin::home_from_environment();
  if (!home) return usage_error(home.error());

  auto behaviour = standin::load_behaviour(*home);
  if (!behaviour) return usage_error("cannot use standin-behaviour.json: " + behaviour.error());
  // Tested ahead of the configuration check, so a requested exit code wins even when the home
  // holds damaged files.
  if (behaviour->exit_code) {
    standin::log_line("exiting with code " + std::to_string(*behaviour->exit_code) + " as standin-behaviour.json asks");
    return *behaviour->exit_code;
  }

  auto damaged = standin::find_damaged_configs(*home);
  // Every damaged file is reported before exiting, so one start shows them all. Leaving here also
  // means prepare_home does not touch a home in that state.
  for (const auto& file : damaged) standin::log_error(standin::damaged_config_line(file));
  if (!damaged.empty()) return standin::kExitConfig;
  if (auto prepared = standin::prepare_home(*home); !prepared) {
    standin::log_error(prepared.error());
    return 1;
  }

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  standin::Server server(standin::ServiceContext{*home, options->profile, token, *behaviour});
  Running running{loop, &server, &*options};

  const char* parent_stdin = std::getenv("QVM_DESKTOP_PARENT_STDIN");
  if (behaviour->ignore_stdin) {
    // This setting wins over the environment variable, which otherwise only has to be non-empty;
    // its value is not interpreted.
    standin::log_line("not watching stdin, as standin-behaviour.json asks");
  } else if (parent_stdin != nullptr && *parent_stdin != '\0') {
    standin::watch_parent_stdin(loop);
  }
  if (behaviour->ignore_term) {
    standin::log_line("ignoring SIGTERM, as standin-behaviour.json asks");
    // Only SIGTERM is ignored; SIGINT still ends the loop through the handler below.
    std::signal(SIGTERM, SIG_IGN);
  } else {
    g_unix_signal_add(SIGTERM, quit_on_signal, &running);
  }
  g_unix_signal_add(SIGINT, quit_on_signal, &running);

  if (behaviour->never_listen) {
    // The loop still runs in this case, so the process stays alive without an open port.
    standin::log_line("not listening, as standin-behaviour.json asks");
  } else if (behaviour->delay_ms > 0) {
    standin::log_line("listening in " + std::to_string(behaviour->delay_ms) + " ms, as standin-behaviour.json asks");
    g_timeout_add(behaviour->delay_ms, start_listening, &running);
  } else {
    start_listening(&running);
  }
  // A direct start_listening that fails calls quit before the loop runs, which has no lasting
  // effect: g_main_loop_run would start anyway and wait. The exit code is therefore tested first.
  if (running.exit_code == 0) g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return running.exit_code;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args.front() == "plugin") {
    // Drops the word "plugin", so the parser sees only what follows it.
    return run_plugin_command(std::vector<std::string>(args.begin() + 1, args.end()));
  }
  return serve(args);
}
