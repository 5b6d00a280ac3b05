// The commands as the page calls them, through the real guard and dispatcher, and the service
// in the program's start-up and exit.
#include <unistd.h>

#include <atomic>
#include <future>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "app/startup.hpp"
#include "bridge/dispatcher.hpp"
#include "kelvanto/core/runtime.hpp"
#include "kelvanto/framework/headless.hpp"
#include "service/plugin_manager.hpp"
#include "service/service.hpp"
#include "support.hpp"

namespace kel::service::test {
namespace {

namespace fs = std::filesystem;
using kel::json::Json;

struct Page {
  fw::headless::HeadlessApp app;
  explicit Page(std::shared_ptr<ServerProcess> service) : app(builder()) { app.manage(std::move(service)); }
  static fw::Builder builder() {
    fw::Builder b;
    b.invoke_handler = kel::bridge::invoke_guard;
    return b;
  }
  fw::Answer call(const std::string& name, const std::string& args = "{}") {
    return app.simulate_invoke("main", "kelvanto://localhost", name, args);
  }
};

std::string rejection(const fw::Answer& a) {
  return a.kind == fw::Answer::Kind::Reject ? Json::parse(a.json).get<std::string>() : "(resolved) " + a.json;
}

TEST(ServiceCommands, StartupEventsAreWrittenAsWebviewLines) {
  Sandbox box;
  Page page(std::make_shared<ServerProcess>(box.service_bin, box.log, box.token, box.port, SidecarLaunch{}));
  EXPECT_EQ(rejection(page.call("record_startup_event", R"({"event":{"stage":"health","outcome":"ok","attempt":1,"elapsed_ms":12}})")),
            "Cannot open startup log");
  EXPECT_FALSE(fs::exists(box.log));
  box.write(box.log, "");
  auto ok = page.call("record_startup_event", R"({"event":{"stage":"health","outcome":"ok","attempt":1,"elapsed_ms":12}})");
  EXPECT_EQ(ok.kind, fw::Answer::Kind::Json);
  EXPECT_EQ(ok.json, "null");
  ok = page.call("record_startup_event", R"({"event":["account",{"http_error":null},2,30,503]})");
  EXPECT_EQ(ok.json, "null");
  const char* refused[] = {
      R"({"event":{"stage":"health","outcome":"ok","attempt":-1,"elapsed_ms":1}})",
      R"({"event":{"stage":"health","outcome":"ok","attempt":4294967296,"elapsed_ms":1}})",
      R"({"event":{"stage":"health","outcome":"ok","attempt":1.5,"elapsed_ms":1}})",
      R"({"event":{"stage":"health","outcome":"ok","attempt":1,"elapsed_ms":1,"status":65536}})",
      R"({"event":{"stage":"Health","outcome":"ok","attempt":1,"elapsed_ms":1}})",
      R"({"event":{"stage":"health","outcome":"ok","attempt":1,"elapsed_ms":1,"extra":0}})",
      R"({"event":["health","ok",1,1]})",
      R"({"event":"health"})",
      R"({})",
  };
  for (const char* args : refused) {
    auto answer = page.call("record_startup_event", args);
    EXPECT_EQ(answer.kind, fw::Answer::Kind::Reject) << args;
    EXPECT_NE(rejection(answer).find("event"), std::string::npos) << rejection(answer);
  }
  EXPECT_NE(rejection(page.call("record_startup_event", R"({"event":{"attempt":1,"elapsed_ms":1}})")).find("missing field `stage`"),
            std::string::npos);
  auto lines = lines_of(box.read(box.log));
  ASSERT_EQ(lines.size(), 2u);
  const std::string pid = std::to_string(::getpid());
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(
      "\\[kelvanto-startup\\] \\{\"phase\":\"startup_request\",\"pid\":" + pid + ",\"port\":" + std::to_string(box.port) +
      ",\"request\":\\{\"attempt\":1,\"elapsed_ms\":12,\"outcome\":\"ok\",\"stage\":\"health\",\"status\":null\\},"
      "\"schema_version\":1,\"source\":\"webview\",\"time_ms\":[0-9]+\\}"))) << lines[0];
  EXPECT_NE(lines[1].find("\"request\":{\"attempt\":2,\"elapsed_ms\":30,\"outcome\":\"http_error\",\"stage\":\"account\",\"status\":503}"),
            std::string::npos);
}

TEST(ServiceCommands, ArgumentsNestedTooDeeplyOrFollowedByANulAreRefused) {
  Sandbox box;
  box.write(box.log, "");
  Page page(std::make_shared<ServerProcess>(box.service_bin, box.log, box.token, box.port, SidecarLaunch{}));
  constexpr std::size_t kLevels = 70000;
  const std::string event = R"({"stage":"health","outcome":"ok","attempt":1,"elapsed_ms":12})";
  const std::string cases[] = {
      R"({"event":)" + std::string(kLevels, '[') + std::string(kLevels, ']') + "}",
      R"({"event":)" + event + "}" + '\0' + "garbage",
      R"({"event":)" + event + "}" + '\0',
  };
  for (const std::string& args : cases) {
    auto answer = page.call("record_startup_event", args);
    EXPECT_EQ(answer.kind, fw::Answer::Kind::Reject) << args.substr(0, 40);
    EXPECT_NE(rejection(answer).find("invalid args"), std::string::npos) << rejection(answer);
  }
  EXPECT_EQ(box.read(box.log), "");
}

TEST(ServiceCommands, DamagedSettingsAreFoundRepairedAndTheServiceComesBack) {
  Sandbox box;
  box.write(box.service_home / "settings.yaml", "model: [unclosed\n");
  auto service = std::shared_ptr<ServerProcess>(box.start());
  Page page(service);
  int pid = child_pid(*service);
  ASSERT_TRUE(wait_exited(*service)) << "the service refuses its damaged settings";
  EXPECT_GT(pid, 0);

  auto record = Json::parse(page.call("get_startup_diagnostics").json);
  EXPECT_EQ(record["status"], "failed");
  EXPECT_EQ(record["code"], "local_config_invalid");
  EXPECT_EQ(record["detail"], "exit status: exit code: 78");
  EXPECT_EQ(record["repairable_files"], Json::parse(R"(["settings.yaml"])"));
  EXPECT_EQ(record["log_available"], true);

  auto repaired = page.call("repair_startup_configuration");
  ASSERT_EQ(repaired.kind, fw::Answer::Kind::Json) << repaired.json;
  fs::path backup(Json::parse(repaired.json).get<std::string>());
  EXPECT_EQ(box.read(backup / "settings.yaml"), "model: [unclosed\n");
  EXPECT_EQ(rejection(page.call("repair_startup_configuration")), "No malformed startup configuration was confirmed");
  EXPECT_NE(box.read(box.log).find("\"error\":\"No malformed startup configuration was confirmed\",\"phase\":\"configuration_repair_failed\""),
            std::string::npos);
  EXPECT_EQ(Json::parse(page.call("get_startup_diagnostics").json)["code"], "sidecar_exited");

  EXPECT_EQ(page.call("restart_sidecar").json, "null");
  EXPECT_TRUE(wait_healthy(box.port, box.token));
  EXPECT_EQ(rejection(page.call("repair_startup_configuration")), "Configuration repair requires an exited local service");
  int restarted = child_pid(*service);
  ASSERT_TRUE(stop_local_service(*service));
  EXPECT_TRUE(group_gone(restarted));
  EXPECT_EQ(rejection(page.call("repair_startup_configuration")), "Configuration repair requires an exited local service");
}

TEST(ServiceCommands, CommunityPluginsAreAddedAndRemovedAroundARestart) {
  Sandbox box;
  auto service = std::shared_ptr<ServerProcess>(box.start());
  Page page(service);
  ASSERT_TRUE(wait_healthy(box.port, box.token));
  auto call = [&](const std::string& action, const std::string& package) {
    return page.call("manage_community_plugin", Json{{"action", action}, {"packageName", package}}.dump());
  };
  auto added = call("add", "  left-pad@1.3.0 ");
  EXPECT_EQ(added.json, R"({"ok":true,"restarted":true,"error":null})");
  EXPECT_NE(box.read(box.service_home / "profiles/kelvanto/package.json").find("\"left-pad\""), std::string::npos);
  EXPECT_TRUE(wait_healthy(box.port, box.token));
  EXPECT_EQ(call("remove", "left-pad").json, R"({"ok":true,"restarted":true,"error":null})");
  auto refused = Json::parse(call("remove", "left-pad").json);
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["restarted"], true);
  ASSERT_TRUE(refused["error"].is_string());
  EXPECT_NE(refused["error"].get<std::string>().find("left-pad"), std::string::npos) << refused["error"];
  EXPECT_TRUE(wait_healthy(box.port, box.token));

  int pid = child_pid(*service);
  EXPECT_EQ(rejection(call("Add", "left-pad")), "plugin action must be add or remove");
  EXPECT_EQ(rejection(call("add", "--prefix=/")), "plugin package must be one package name or exact source spec");
  EXPECT_EQ(rejection(page.call("manage_community_plugin", R"({"action":"add"})")).find("packageName") != std::string::npos, true);
  EXPECT_EQ(child_pid(*service), pid) << "a refused request stops nothing";
  ASSERT_TRUE(stop_local_service(*service));
}

// The profile has one writer at a time: a change waits, with the service still running, while
// another writer holds the state folder; it goes on once the folder is free, and gives up when
// the program ends meanwhile.
TEST(ServiceCommands, APluginChangeWaitsForTheStateFolder) {
  const struct {
    const char* then;
    bool changed;
  } cases[] = {{"released", true}, {"exit", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.then);
    Sandbox box;
    auto service = std::shared_ptr<ServerProcess>(box.start());
    ASSERT_TRUE(wait_healthy(box.port, box.token));
    const int pid = child_pid(*service);
    auto other = std::make_unique<StateFolderLock>();
    ASSERT_TRUE(other->take(box.state, nullptr));
    auto change = std::async(std::launch::async, [&] { return manage_community_plugin("add", "left-pad@1.3.0", *service); });
    EXPECT_EQ(change.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    EXPECT_EQ(child_pid(*service), pid) << "nothing is stopped while another writer holds the folder";
    if (std::string_view(c.then) == "released") other.reset();
    else end_plugin_change_at_exit(*service);
    auto result = change.get();
    const bool added = box.read(box.service_home / "profiles/kelvanto/package.json").find("\"left-pad\"") != std::string::npos;
    EXPECT_EQ(added, c.changed);
    if (c.changed) {
      ASSERT_TRUE(result);
      EXPECT_EQ(to_json(*result).dump(), R"({"ok":true,"restarted":true,"error":null})");
    } else {
      EXPECT_EQ(result ? "(changed)" : result.error(), "ended with the program");
    }
    ASSERT_TRUE(stop_local_service(*service));
  }
}

// Holds the start of a service (not of a plugin manager) while `held` is set, until let go.
class HeldServiceStarts final : public platform::ProcessLauncher {
 public:
  Result<std::unique_ptr<platform::Process>, platform::SpawnError> spawn(const platform::ProcessSpec& spec) override {
    if (held && (spec.args.empty() || spec.args[0] != "plugin")) {
      holding = true;
      while (held) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return platform::system_processes().spawn(spec);
  }
  std::atomic<bool> held{false}, holding{false};
};

// The service stays down for the whole run of a plugin manager, whoever else asks for it
// meanwhile: a restart from the page (it answers at once, and the change brings the service
// back), a second change (it waits until the first has brought the service back), or a restart
// that was already starting the service when the change stopped it.
TEST(ServiceCommands, NothingStartsTheServiceUnderAPluginManagerAtWork) {
  for (const char* meanwhile : {"restart", "change", "restart under way"}) {
    SCOPED_TRACE(meanwhile);
    // Long-lived threads, as the program's: a service dies with the thread that started it.
    kel::Runtime runtime;
    const auto on_pool = [&](auto job) {
      auto task = std::make_shared<std::packaged_task<decltype(job())()>>(std::move(job));
      auto done = task->get_future();
      runtime.spawn([task] { (*task)(); });
      return done;
    };
    Sandbox box;
    // A plugin manager for a package named slow-* waits until the test lets it go.
    const fs::path real = box.service_bin.parent_path() / "qvm-real";
    fs::rename(box.service_bin, real);
    box.write(box.service_bin, "#!/bin/sh\neval last=\\${$#}\n"
                               "case \"$1:$last\" in plugin:slow-*) : > \"" + (box.root / "begun-").string() + "$last\"\n"
                               "  while [ ! -e \"" + (box.root / "go-").string() + "$last\" ]; do sleep 0.02; done;; esac\n"
                               "exec \"" + real.string() + "\" \"$@\"\n");
    fs::permissions(box.service_bin, fs::perms::owner_all);
    HeldServiceStarts launcher;
    auto service = std::shared_ptr<ServerProcess>(box.start(launcher));
    ASSERT_TRUE(wait_healthy(box.port, box.token));
    auto change = [&](const char* package) {
      return on_pool([&, package] { return manage_community_plugin("add", package, *service); });
    };
    const auto begun = [&](const char* package) { return wait_for([&] { return fs::exists(box.root / ("begun-" + std::string(package))); }); };
    const auto let_go = [&](const char* package) { box.write(box.root / ("go-" + std::string(package)), ""); };
    // Down while the manager runs: looked at for a while, as a restart takes a moment to answer.
    const auto stays_down = [&] { return !wait_for([&] { return health_status(box.port, box.token) != 0; }, std::chrono::seconds(2)); };

    std::future<Status> under_way;
    if (std::string_view(meanwhile) == "restart under way") {
      launcher.held = true;
      under_way = on_pool([&] { return restart_local_service(*service); });
      ASSERT_TRUE(wait_for([&] { return launcher.holding.load(); }));
    }
    auto first = change("slow-a");
    ASSERT_TRUE(begun("slow-a"));
    std::future<Result<PluginChangeResult>> second;
    if (under_way.valid()) {
      launcher.held = false;
      EXPECT_TRUE(under_way.get());
      EXPECT_TRUE(stays_down()) << "the restart's service runs under the plugin manager";
    } else if (std::string_view(meanwhile) == "restart") {
      auto restart = on_pool([&] { return restart_local_service(*service); });
      ASSERT_EQ(restart.wait_for(std::chrono::seconds(15)), std::future_status::ready) << "the restart waits for the change";
      EXPECT_TRUE(restart.get());
      EXPECT_TRUE(stays_down()) << "a service runs under the plugin manager";
    } else {
      second = change("slow-b");
      EXPECT_EQ(second.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    }
    let_go("slow-a");
    auto result = first.get();
    ASSERT_TRUE(result);
    EXPECT_EQ(to_json(*result).dump(), R"({"ok":true,"restarted":true,"error":null})");
    if (second.valid()) {
      ASSERT_TRUE(begun("slow-b"));
      EXPECT_TRUE(stays_down()) << "a service runs under the second plugin manager";
      let_go("slow-b");
      auto other = second.get();
      ASSERT_TRUE(other);
      EXPECT_EQ(to_json(*other).dump(), R"({"ok":true,"restarted":true,"error":null})");
    }
    EXPECT_TRUE(wait_healthy(box.port, box.token));
    const std::string profile = box.read(box.service_home / "profiles/kelvanto/package.json");
    EXPECT_NE(profile.find("\"slow-a\""), std::string::npos);
    EXPECT_EQ(profile.find("\"slow-b\"") != std::string::npos, std::string_view(meanwhile) == "change");
    ASSERT_TRUE(stop_local_service(*service));
  }
}

// A change takes as long as its plugin manager does, with no time limit of the program's: a
// slow one runs to its end and its outcome is the manager's own, not a "could not start" of a
// manager cut off. Slow here is longer than every wait the change passes through on its way (the
// service's stop grace, the turns for the one-change lock), where a registry over a slow network
// takes many minutes.
TEST(ServiceCommands, ASlowPluginChangeIsNotCutOff) {
  static_assert(kStopGrace < std::chrono::milliseconds(1500));
  Sandbox box;
  const fs::path real = box.service_bin.parent_path() / "qvm-real";
  fs::rename(box.service_bin, real);
  box.write(box.service_bin, "#!/bin/sh\nif [ \"$1\" = plugin ]; then sleep 1.5; fi\nexec \"" + real.string() + "\" \"$@\"\n");
  fs::permissions(box.service_bin, fs::perms::owner_all);
  auto service = std::shared_ptr<ServerProcess>(box.start());
  ASSERT_TRUE(wait_healthy(box.port, box.token));
  const auto start = std::chrono::steady_clock::now();
  auto result = manage_community_plugin("add", "left-pad@1.3.0", *service);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500)) << "the manager ran to its end";
  ASSERT_TRUE(result);
  EXPECT_EQ(to_json(*result).dump(), R"({"ok":true,"restarted":true,"error":null})");
  EXPECT_NE(box.read(box.service_home / "profiles/kelvanto/package.json").find("\"left-pad\""), std::string::npos);
  ASSERT_TRUE(stop_local_service(*service));
}

TEST(ServiceCommands, RemotePagesAndMissingStatesAreRefused) {
  Page page(nullptr);
  fw::headless::HeadlessApp bare(Page::builder());
  auto missing = bare.simulate_invoke("main", "kelvanto://localhost", "restart_sidecar");
  EXPECT_NE(rejection(missing).find("ServerProcess"), std::string::npos);
  auto remote = bare.simulate_invoke("contract-portal", "https://portal.example", "restart_sidecar");
  EXPECT_EQ(rejection(remote), "Remote pages cannot invoke Kelvanto commands");
}

// The whole program on the headless backend: the setup starts the service, the exit stops it.
TEST(ServiceInProgram, SetupStartsTheServiceAndExitStopsIt) {
  Sandbox box;
  ::setenv("KELVANTO_QVM_BIN", box.service_bin.c_str(), 1);
  int pid = 0;
  std::uint16_t port = 0;
  std::string token;
  app::StartOptions options;
  options.build_context = [] { return manifest::build_application_context(nullptr); };
  int code = app::run_program(
      [&](fw::Builder b) {
        fw::headless::HeadlessApp h(std::move(b));
        if (!h.start()) return 101;
        auto service = h.state<ServerProcess>();
        if (service) {
          // The service itself starts once the packaged workflow is installed, beside the loop.
          EXPECT_TRUE(h.pump_until([&] { return child_pid(*service) > 0; }, 20000));
          pid = child_pid(*service);
          port = service->port;
          token = service->api_token;
          EXPECT_EQ(service->server_path, box.service_bin);
          EXPECT_EQ(service->log_path, box.log);
          EXPECT_TRUE(wait_healthy(port, token));
        }
        h.exit(0);
        return h.exit_code();
      },
      std::move(options));
  ::unsetenv("KELVANTO_QVM_BIN");
  EXPECT_EQ(code, 0);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(group_gone(pid));
  EXPECT_EQ(token.size(), 64u);
}

TEST(ServiceInProgram, ASlowWorkflowInstallHoldsUpNeitherTheWindowNorTheExit) {
  // A plugin manager that takes minutes: the setup is done, the window there and the loop free
  // while it works; an exit ends it (its whole group) and starts no service.
  Sandbox box;
  const fs::path slow = box.service_bin.parent_path() / "slow-qvm";
  const fs::path manager_pid = box.root / "plugin-manager.pid";
  box.write(slow, "#!/bin/sh\nif [ \"$1\" = plugin ]; then echo $$ > '" + manager_pid.string() +
                      "'; sleep 150; fi\nexec \"$(dirname \"$0\")/qvm\" \"$@\"\n");
  fs::permissions(slow, fs::perms::owner_all);
  ::setenv("KELVANTO_QVM_BIN", slow.c_str(), 1);
  int manager = 0;
  std::shared_ptr<ServerProcess> kept;
  app::StartOptions options;
  options.build_context = [] { return manifest::build_application_context(nullptr); };
  int code = app::run_program(
      [&](fw::Builder b) {
        fw::headless::HeadlessApp h(std::move(b));
        if (!h.start()) return 101;
        EXPECT_TRUE(h.window("main") != nullptr);
        EXPECT_TRUE(wait_for([&] { return fs::exists(manager_pid) && !box.read(manager_pid).empty(); }));
        manager = std::atoi(box.read(manager_pid).c_str());
        kept = h.state<ServerProcess>();
        // The loop serves its queue meanwhile; no service and no start error yet.
        bool served = false;
        h.post_main([&] { served = true; });
        EXPECT_TRUE(h.pump_until([&] { return served; }, 5000));
        EXPECT_EQ(child_pid(*kept), 0);
        EXPECT_FALSE((**kept->spawn_error.lock()).has_value());
        // A restart asked for meanwhile (the page's, after its wait ran out) leaves the start to
        // the install at work instead of holding the loop until it ends.
        EXPECT_TRUE(restart_local_service(*kept));
        EXPECT_TRUE(group_alive(manager)) << "the restart waited for the install to end";
        EXPECT_EQ(child_pid(*kept), 0);
        h.exit(0);
        return h.exit_code();
      },
      std::move(options));
  ::unsetenv("KELVANTO_QVM_BIN");
  EXPECT_EQ(code, 0);
  ASSERT_GT(manager, 0);
  EXPECT_TRUE(group_gone(manager)) << "the plugin manager outlived the program";
  EXPECT_EQ(child_pid(*kept), 0) << "a service was started after the exit";
}

TEST(ServiceLocation, LookupOrder) {
  Sandbox box;
  const fs::path exe = box.root / "app" / "bin" / "kelvanto-desktop";
  fs::create_directories(exe.parent_path());
  ::setenv("KELVANTO_QVM_BIN", "", 1);
  EXPECT_EQ(locate_service_executable(exe), fs::path(""));
  ::unsetenv("KELVANTO_QVM_BIN");
  box.write(box.root / "app" / "Resources" / "sidecar" / "qvm", "");
  EXPECT_EQ(locate_service_executable(exe), box.root / "app" / "Resources" / "sidecar" / "qvm");
  fs::create_directories(exe.parent_path() / "sidecar" / "qvm");  // a folder counts: its start fails
  EXPECT_EQ(locate_service_executable(exe), exe.parent_path() / "sidecar" / "qvm");
}

}  // namespace
}  // namespace kel::service::test
