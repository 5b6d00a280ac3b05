// The service as a real child on loopback: start, log, stop, restart, failure codes, probes.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <regex>

#include <gtest/gtest.h>

#include "kelvanto/core/json.hpp"
#include "kelvanto/core/runtime.hpp"
#include "kelvanto/platform/loopback_connections.hpp"
#include "kelvanto/testing/loopback.hpp"
#include "service/bundled_workflows.hpp"
#include "service/startup_diagnostics.hpp"
#include "support.hpp"

namespace kel::service::test {
namespace {

namespace fs = std::filesystem;
using kel::json::Json;

bool has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Cuts off the length of the marker without checking that it is there, so pass only lines that
// begin with it. A line shorter than the marker makes substr throw.
Json line_json(const std::string& line) {
  return Json::parse(line.substr(std::string("[kelvanto-startup] ").size()));
}

TEST(ServiceProcess, StartsWithItsCommandLineEnvironmentAndLog) {
  Sandbox box;
  // Stands for the log of an earlier run; the start has to move it to the previous log path and
  // not append to it.
  box.write(box.log, "previous run\n");
  ::setenv("KELVANTO_LEGACY_BRESKO_PROFILE_PATH", "/legacy", 1);
  ::setenv("KELVANTO_DEVICE_GATEWAY_URL", "  https://gateway.example  ", 1);
  ::setenv("KELVANTO_ALLOW_INSECURE_ENTERPRISE_HTTP", "   ", 1);
  ::setenv("HTTPS_PROXY", "http://proxy.example:3128", 1);
  // The variables above must be set before this call, because the child's environment is built
  // from that of this process. They are removed right after it, so later tests do not inherit
  // them.
  auto service = box.start();
  ::unsetenv("KELVANTO_LEGACY_BRESKO_PROFILE_PATH");
  ::unsetenv("KELVANTO_DEVICE_GATEWAY_URL");
  ::unsetenv("KELVANTO_ALLOW_INSECURE_ENTERPRISE_HTTP");
  ::unsetenv("HTTPS_PROXY");
  int pid = child_pid(*service);
  ASSERT_GT(pid, 0) << service->spawn_error.lock().value()->value_or("");
  ASSERT_TRUE(wait_healthy(box.port, box.token));
  EXPECT_EQ(health_status(box.port, ""), 401);
  EXPECT_EQ(health_status(box.port, std::string(64, '0')), 401);

  // The whole argument list is compared, so an added, missing or reordered argument fails.
  EXPECT_EQ(proc_strings(pid, "cmdline"),
            (std::vector<std::string>{box.service_bin.string(), "--profile", "kelvanto", "--no-open", "--host", "127.0.0.1",
                                      "--port", std::to_string(box.port)}));
  // Shows what the start changes in inherited values: the gateway address loses its surrounding
  // spaces, the blank value passes through as it was, and the proxy set above is replaced by an
  // empty one.
  auto env = proc_strings(pid, "environ");
  for (const std::string& expected :
       {"KELVANTO_API_TOKEN=" + box.token, std::string("KELVANTO_STARTUP_DIAGNOSTICS=1"),
        "KELVANTO_STATE_DIR=" + box.state.string(), "QVM_HOME=" + box.service_home.string(),
        std::string("KELVANTO_BUNDLED_MEDIA_OSS_REGION=cn-shenzhen"),
        std::string("KELVANTO_BUNDLED_MEDIA_OSS_PREFIX=kelvanto/private-media"), std::string("HTTPS_PROXY="),
        std::string("https_proxy="), std::string("NO_PROXY=*"), std::string("no_proxy=*"),
        std::string("NODE_USE_ENV_PROXY=0"), std::string("KELVANTO_ENTERPRISE_LOCKED=1"),
        std::string("KELVANTO_DEVICE_GATEWAY_URL=https://gateway.example"),
        std::string("KELVANTO_ALLOW_INSECURE_ENTERPRISE_HTTP=   "), std::string("QVM_DESKTOP_PARENT_STDIN=1")})
    EXPECT_TRUE(has(env, expected)) << expected;
  // Searches for the name with any value, since the variable has to be absent and not merely
  // empty.
  for (const auto& e : env) EXPECT_NE(e.rfind("KELVANTO_LEGACY_BRESKO_PROFILE_PATH=", 0), 0u);
  // Standard input has to be a pipe from the parent, in line with the QVM_DESKTOP_PARENT_STDIN
  // setting checked above.
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/0").string().rfind("pipe:", 0), 0u);
  // The child leads its own process group, so a signal to the group reaches the processes it
  // starts but not this one.
  EXPECT_EQ(::getpgid(pid), pid);

  EXPECT_EQ(box.read(service->previous_log_path()), "previous run\n");
  auto lines = lines_of(box.read(box.log));
  ASSERT_GE(lines.size(), 3u);
  // The pid field in these lines is that of the desktop side, here the test process; the child's
  // is in sidecar_pid.
  const std::string pid_text = std::to_string(::getpid());
  // The match covers the whole line, with the keys in alphabetical order; only the time is left
  // open.
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(
      "\\[kelvanto-startup\\] \\{\"arch\":\"x86_64\",\"desktop_version\":\"140\\.0\\.0\",\"os\":\"linux\","
      "\"phase\":\"native_log_ready\",\"pid\":" + pid_text + ",\"schema_version\":1,\"source\":\"desktop\",\"time_ms\":[0-9]+\\}")))
      << lines[0];
  // Only the beginning is compared. The comma after the port keeps a longer number from matching.
  EXPECT_EQ(lines[1].rfind("[kelvanto-startup] {\"executable\":" + kel::json::quote(box.service_bin.string()) +
                               ",\"launch_mode\":\"packaged\",\"phase\":\"sidecar_spawn_begin\",\"pid\":" + pid_text +
                               ",\"port\":" + std::to_string(box.port) + ",",
                           0),
            0u)
      << lines[1];
  // The service writes to the same log as the desktop, so these two lines are searched for instead
  // of being expected at a fixed position.
  bool spawned = false, service_output = false;
  for (const auto& line : lines) {
    if (line.find("\"phase\":\"sidecar_spawned\"") != std::string::npos)
      spawned = line_json(line)["sidecar_pid"] == pid;
    service_output = service_output || line.rfind("qvm: ", 0) == 0;
  }
  EXPECT_TRUE(spawned);
  EXPECT_TRUE(service_output);
  EXPECT_TRUE(*service->log_available.lock().value());

  ASSERT_TRUE(stop_local_service(*service));
  // Looks at the whole group, so a helper process left behind would fail the test as well.
  EXPECT_TRUE(group_gone(pid));
  EXPECT_TRUE(stop_local_service(*service)) << "a second stop finds nothing to do";
}

TEST(ServiceProcess, RestartKeepsPortAndTokenAndClearsTheLastError) {
  Sandbox box;
  auto service = box.start();
  int first = child_pid(*service);
  ASSERT_TRUE(wait_healthy(box.port, box.token));
  **service->spawn_error.lock() = "an earlier failure";
  // The error planted just above must be gone after a successful restart. A recorded start error
  // outranks a running service in the status, so a stale one would keep reporting a failure.
  ASSERT_TRUE(restart_local_service(*service));
  int second = child_pid(*service);
  EXPECT_NE(second, first);
  EXPECT_TRUE(group_gone(first));
  EXPECT_FALSE(service->spawn_error.lock().value()->has_value());
  // The same port and token are used as before the restart, so a page that already holds them can
  // carry on.
  EXPECT_TRUE(wait_healthy(box.port, box.token));
  // The restart rotates the log too: the previous one starts with the first run's opening line and
  // names the first child.
  const std::string previous = box.read(service->previous_log_path());
  EXPECT_EQ(previous.rfind("[kelvanto-startup] {\"arch\":\"x86_64\"", 0), 0u);
  EXPECT_NE(previous.find("\"sidecar_pid\":" + std::to_string(first)), std::string::npos);
  ASSERT_TRUE(stop_local_service(*service));
  EXPECT_TRUE(group_gone(second));
}

TEST(ServiceProcess, RestartRefusesAMissingExecutableAndLeavesTheServiceAlone) {
  Sandbox box;
  auto service = box.start();
  int pid = child_pid(*service);
  // One path does not exist and the other is a folder; both count as a missing executable.
  for (const fs::path& bad : {box.root / "missing" / "qvm", box.root}) {
    // Shares log, token and port with the running service but has no child of its own. The refused
    // restart must not disturb the process that is using them.
    ServerProcess other(bad, box.log, box.token, box.port, {});
    auto restarted = restart_local_service(other);
    ASSERT_FALSE(restarted);
    EXPECT_EQ(restarted.error(), "the local service executable is missing");
  }
  EXPECT_TRUE(group_alive(pid));
  ASSERT_TRUE(stop_local_service(*service));
}

TEST(ServiceProcess, StopEscalatesAndReportsAServiceThatWillNotEnd) {
  Sandbox box;
  platform::FakeProcessLauncher fake;
  // This script does not end by itself and ignores SIGTERM, which forces the stop to go on to
  // SIGKILL.
  fake.default_script.exits_after_polls = std::nullopt;
  fake.default_script.ends_on_term = false;
  SidecarLaunch launch;
  launch.child = std::make_unique<SidecarChild>(*fake.spawn({}));
  ServerProcess stubborn(box.service_bin, box.log, box.token, box.port, std::move(launch), fake);
  ASSERT_TRUE(stop_local_service(stubborn));
  // Fixes the escalation: one SIGTERM first, then SIGKILL twice, even though this child does end
  // on a kill.
  EXPECT_EQ(fake.signals, (std::vector<int>{SIGTERM, SIGKILL, SIGKILL}));

  // From here on a kill does not end the child either, so the stop has to give up with an error.
  fake.default_script.ends_on_kill = false;
  fake.signals.clear();
  // The earlier launch was moved into the first service, so it is reset before being filled again.
  launch = SidecarLaunch{};
  launch.child = std::make_unique<SidecarChild>(*fake.spawn({}));
  ServerProcess immortal(box.service_bin, box.log, box.token, box.port, std::move(launch), fake);
  auto stopped = stop_local_service(immortal);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "sidecar did not exit");
  EXPECT_NE(child_pid(immortal), 0) << "the child stays recorded";
  // A restart stops the old child first. If that fails it passes the same error on and does not
  // start a second service beside the first.
  auto restarted = restart_local_service(immortal);
  ASSERT_FALSE(restarted);
  EXPECT_EQ(restarted.error(), "sidecar did not exit");
  // Let the release at the end of the test succeed.
  (**immortal.child.lock())->stopped = true;
}

TEST(ServiceProcess, SpawnFailureIsRecordedLoggedAndReported) {
  Sandbox box;
  platform::FakeProcessLauncher fake;
  platform::FakeScript refuse;
  // Makes the next spawn through the fake fail with this error, whose text has to arrive unchanged
  // in both the launch result and the log.
  refuse.spawn_error = platform::SpawnError{EACCES, "Permission denied (os error 13)"};
  fake.push(refuse);
  // Installed for real first, so the fake only sees the service's own start.
  ASSERT_TRUE(install_bundled_workflows(box.service_bin, box.state));
  // A failed spawn is reported through the returned launch: no child, the error text, and a log
  // that is still available.
  auto launch = spawn_local_service(box.service_bin, box.log, box.port, box.token, fake);
  EXPECT_FALSE(launch.child);
  EXPECT_EQ(launch.error, "Permission denied (os error 13)");
  EXPECT_TRUE(launch.log_available);
  auto lines = lines_of(box.read(box.log));
  // The log-ready and spawn-begin lines come first, so the failure is the third and last line.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(line_json(lines[2])["phase"], "sidecar_spawn_failed");
  EXPECT_EQ(line_json(lines[2])["error"], "Permission denied (os error 13)");
}

TEST(ServiceProcess, AFolderInThePlaceOfTheLogStillStartsTheService) {
  Sandbox box;
  // A plain file stands where the log folder belongs, so the log cannot be created. The service
  // has to start all the same, with log_available telling that nothing is being recorded.
  box.write(box.state / "logs", "a file where the folder should be");
  auto service = box.start();
  EXPECT_FALSE(*service->log_available.lock().value());
  EXPECT_TRUE(wait_healthy(box.port, box.token));
  ASSERT_TRUE(stop_local_service(*service));
}

// One way to bring a service into a state, and the record expected for it. The make function gets
// the sandbox so that it can set a behaviour or a path before anything starts; an empty detail
// means that the record has none.
struct StatusCase {
  std::string name;
  std::function<std::unique_ptr<ServerProcess>(Sandbox&)> make;
  std::string status, code;
  std::optional<std::string> detail;
};

TEST(StartupFailureRecord, EachCodeFromARealOrRecordedService) {
  // Builds a maker that sets the behaviour, starts the real service and waits for it to end.
  // Without the wait the status could still see a running child and report it as unreachable.
  auto exited_with = [](const std::string& behaviour) {
    return [behaviour](Sandbox& box) {
      box.behave(behaviour);
      auto service = box.start();
      EXPECT_TRUE(wait_exited(*service));
      return service;
    };
  };
  // A path that leads to nothing or to a folder is "missing", but a bare name without a folder
  // part is not checked that way and counts as not running. A child that exits with code 0 is a
  // failure too, because the service is meant to keep running.
  const StatusCase cases[] = {
      {"missing", [](Sandbox& b) { return std::make_unique<ServerProcess>(b.root / "nope" / "qvm", b.log, b.token, b.port, SidecarLaunch{}); },
       "failed", "sidecar_missing", std::nullopt},
      {"folder", [](Sandbox& b) { return std::make_unique<ServerProcess>(b.root, b.log, b.token, b.port, SidecarLaunch{}); },
       "failed", "sidecar_missing", std::nullopt},
      {"bare name", [](Sandbox& b) { return std::make_unique<ServerProcess>("qvm-not-here", b.log, b.token, b.port, SidecarLaunch{}); },
       "failed", "sidecar_not_running", std::nullopt},
      {"spawn failed", [](Sandbox& b) { return std::make_unique<ServerProcess>(b.service_bin, b.log, b.token, b.port, SidecarLaunch{nullptr, "Bundled workflow package is missing; reinstall the desktop update", false}); },
       "failed", "sidecar_spawn_failed", "Bundled workflow package is missing; reinstall the desktop update"},
      {"status failed", [](Sandbox& b) {
         // Static because the returned service is handed this launcher and outlives the lambda; a
         // local one would be gone by the time the status is read.
         static platform::FakeProcessLauncher fake;
         fake.default_script.wait_error = "No child processes (os error 10)";
         SidecarLaunch launch;
         launch.child = std::make_unique<SidecarChild>(*fake.spawn({}));
         // Marked as stopped so that letting go of the service does not depend on ending a child
         // whose wait fails.
         launch.child->stopped = true;
         return std::make_unique<ServerProcess>(b.service_bin, b.log, b.token, b.port, std::move(launch), fake);
       }, "failed", "sidecar_status_failed", "No child processes (os error 10)"},
      // The first start's install still at work: on its way, not failed; a missing executable
      // or a recorded start error still win, as they do over a running service.
      {"preparing", [](Sandbox& b) { auto s = std::make_unique<ServerProcess>(b.service_bin, b.log, b.token, b.port, SidecarLaunch{}); s->first_start_pending = true; return s; },
       "starting", "sidecar_preparing", std::nullopt},
      {"preparing, executable missing", [](Sandbox& b) { auto s = std::make_unique<ServerProcess>(b.root / "nope" / "qvm", b.log, b.token, b.port, SidecarLaunch{}); s->first_start_pending = true; return s; },
       "failed", "sidecar_missing", std::nullopt},
      {"preparing, start failed", [](Sandbox& b) { auto s = std::make_unique<ServerProcess>(b.service_bin, b.log, b.token, b.port, SidecarLaunch{nullptr, "did not finish within 600 s", false}); s->first_start_pending = true; return s; },
       "failed", "sidecar_spawn_failed", "did not finish within 600 s"},
      {"running", [](Sandbox& b) { auto s = b.start(); EXPECT_TRUE(wait_healthy(b.port, b.token)); return s; },
       "starting", "sidecar_unreachable", std::nullopt},
      {"exit 3", exited_with(R"({"exit_code": 3})"), "failed", "sidecar_exited", "exit status: exit code: 3"},
      {"exit 0", exited_with(R"({"exit_code": 0})"), "failed", "sidecar_exited", "exit status: exit code: 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    auto service = c.make(box);
    auto record = local_service_status(*service);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->status, c.status);
    EXPECT_EQ(record->code, c.code);
    EXPECT_EQ(record->detail, c.detail);
    EXPECT_TRUE(record->repairable_files.empty());
    auto j = to_json(*record);
    // These ten characters show that status is written first: the record keeps its own key order,
    // unlike the log lines, whose keys are sorted.
    EXPECT_EQ(j.dump().substr(0, 10), "{\"status\":");
    EXPECT_EQ(j["previous_log_path"], (box.state / "logs" / "tessaron-harness.log.old").string());
    EXPECT_EQ(j["port"], box.port);
    if (!c.detail) {
      EXPECT_TRUE(j["detail"].is_null());
    }
    (void)stop_local_service(*service);
  }
}

// A running service that cannot be reached: the record for the page, the probes in the log.
TEST(StartupDiagnostics, ProbesAnUnreachableServiceIntoTheLogOnly) {
  // The behaviour is the JSON handed to the service. The check sees only the result part of the
  // probe line; the fields around it are the same for each case and are tested in the loop.
  struct Case {
    std::string behaviour;
    std::function<void(const Json&)> check;
  };
  const Case cases[] = {
      {R"({"never_listen": true})",
       [](const Json& result) {
         // A refused connection ends the probe early: HTTP is not tried, so there is no elapsed
         // time to report.
         EXPECT_EQ(result["tcp"]["outcome"], "failed");
         EXPECT_EQ(result["tcp"]["error_kind"], "ConnectionRefused");
         EXPECT_EQ(result["tcp"]["os_error"], ECONNREFUSED);
         EXPECT_EQ(result["http"], Json::parse(R"({"outcome":"not_attempted"})"));
         EXPECT_FALSE(result.contains("http_elapsed_ms"));
         // Nothing listens or is connected. Tests running beside this one may have used the same
         // port number moments before, so connections of theirs closing (TIME_WAIT) may be listed.
         for (const auto& row : result["connections"]["rows"]) EXPECT_EQ(row["state"], "TIME_WAIT") << row;
       }},
      {R"({"hang": true})",
       [](const Json& result) {
         // The port accepts the connection but no response headers arrive, so TCP succeeds and
         // only the HTTP step times out.
         EXPECT_EQ(result["tcp"]["outcome"], "connected");
         EXPECT_EQ(result["http"], Json::parse(R"({"outcome":"timeout"})"));
         EXPECT_TRUE(result["http_elapsed_ms"].is_number_unsigned());
         // An ASSERT, because the next line reads the first row.
         ASSERT_GE(result["connections"]["rows"].size(), 1u);
         EXPECT_EQ(result["connections"]["rows"][0]["role"], "listener");
       }},
      {"{}",
       [](const Json& result) {
         EXPECT_EQ(result["http"], Json::parse(R"({"outcome":"headers_received","status":200})"));
       }},
  };
  Runtime runtime(2, 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    Sandbox box;
    box.behave(c.behaviour);
    auto service = box.start();
    int pid = child_pid(*service);
    ASSERT_TRUE(wait_for([&] { return box.read(box.log).find("qvm: ") != std::string::npos; }));
    // The probe must not run before the port is open, or the hanging case would look like a
    // refused one. The service that never listens does not write this line, so waiting for it
    // would only time out.
    if (c.behaviour != R"({"never_listen": true})") {
      ASSERT_TRUE(wait_for([&] { return box.read(box.log).find("listening on") != std::string::npos; }));
    }
    auto record = get_startup_diagnostics(*service, runtime);
    ASSERT_TRUE(record);
    // The code is the same in all three cases, even when HTTP answers with 200. It follows from
    // the child still running; what the probes found goes only into the log.
    EXPECT_EQ(record->code, "sidecar_unreachable");
    auto lines = lines_of(box.read(box.log));
    // Keeps the desktop's own lines, since the service's output may come between them.
    std::vector<Json> ours;
    for (const auto& l : lines)
      if (l.rfind("[kelvanto-startup] ", 0) == 0) ours.push_back(line_json(l));
    // Guards the size minus two below, which would wrap around on a shorter list. The failure line
    // comes first and the probe line follows it.
    ASSERT_GE(ours.size(), 2u);
    const Json& failure = ours[ours.size() - 2];
    const Json& probe = ours.back();
    EXPECT_EQ(failure["phase"], "startup_failure");
    EXPECT_EQ(failure["code"], "sidecar_unreachable");
    EXPECT_EQ(probe["phase"], "loopback_probe");
    EXPECT_EQ(probe["port"], box.port);
    EXPECT_EQ(probe["result"]["connections"]["outcome"], "collected");
    c.check(probe["result"]);
    ASSERT_TRUE(stop_local_service(*service));
    EXPECT_TRUE(group_gone(pid));
  }
}

// A service that finds its port taken ends before it is ready; the record names who holds the
// port, from the real connection listing.
TEST(StartupDiagnostics, AnExitOverATakenPortNamesTheHolder) {
  Runtime runtime(1, 1);
  Sandbox box;
  // The test process itself holds the port, which is why its own pid is expected as the holder.
  kel::testing::LoopbackSocket taken(4);
  // Set before the start, since the service is launched on the sandbox's port.
  box.port = taken.port();
  auto service = box.start();
  ASSERT_TRUE(wait_exited(*service));
  auto record = get_startup_diagnostics(*service, runtime);
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->code, "sidecar_exited");
  // The opening bracket after the pid keeps a longer number from matching: "process 123 (" is not
  // found in "process 1234 (".
  const std::string holder = "; port " + std::to_string(box.port) + " is in use by process " + std::to_string(::getpid()) + " (";
  EXPECT_NE(record->detail.value_or("").find(holder), std::string::npos) << record->detail.value_or("(none)");
  // The exit status stays at the front and the holder is added behind it.
  EXPECT_EQ(record->detail.value_or("").rfind("exit status: exit code: ", 0), 0u);

  // Nothing on the port: the detail is the exit status alone.
  platform::FixedConnectionLister nobody({platform::ConnectionListing::Outcome::Collected, {}, false, 0, ""});
  // A listing that worked but found nobody gives no text at all, not an empty one, so nothing is
  // added to the detail.
  EXPECT_EQ(port_holders_text(box.port, nobody), std::nullopt);
}

TEST(StartupDiagnostics, OtherCodesWriteOneLineAndAMissingLogStaysMissing) {
  Runtime runtime(1, 1);
  Sandbox box;
  // The executable exists but there is neither a child nor a recorded error, which gives
  // sidecar_not_running.
  ServerProcess service(box.service_bin, box.log, box.token, box.port, {});
  platform::FixedConnectionLister never({});
  // The log does not exist yet. The call still returns a record but must not create the file.
  ASSERT_TRUE(get_startup_diagnostics(service, runtime, never));
  EXPECT_FALSE(fs::exists(box.log));
  // With an empty log in place, the same call now has somewhere to write.
  box.write(box.log, "");
  auto record = get_startup_diagnostics(service, runtime, never);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->code, "sidecar_not_running");
  auto lines = lines_of(box.read(box.log));
  // One line is the failure alone: this code is not followed by a loopback probe.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(line_json(lines[0])["code"], "sidecar_not_running");
  // The lister stores the cap of its last call, so a zero shows that neither call above asked it
  // for anything.
  EXPECT_EQ(never.last_cap, 0u) << "no listing for other codes";
}

}  // namespace
}  // namespace kel::service::test
