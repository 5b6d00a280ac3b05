// Start-up and shut-down of the service: command line, parent stdin, damaged configuration
// and the behaviour file.
#include <csignal>
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <sstream>
#include <thread>

#include "standin_process.hpp"

namespace standin_test {
namespace {

// Runs the service as a child process and judges it by its exit code, its output and whether it
// answers on its port. Each test uses homes of its own, so damaged files and signals do not reach
// the others. Files the service should find are written before it starts. start_ready serves the
// cases that must come up, while plain start is for those that may exit, hang or never listen,
// followed by a wait for what is expected. Failures are told apart by exit code: 78 for damaged
// configuration, 2 for a bad behaviour file and 1 for a port in use.
TEST(Lifecycle, ExitsWhenTheParentClosesStdin) {
  Service service;
  ASSERT_TRUE(service.start_ready({{"QVM_DESKTOP_PARENT_STDIN", "1"}}));
  service.process->close_stdin();
  // Losing the parent is a normal end, so the exit code is zero.
  EXPECT_EQ(service.process->wait_exit(), 0);
  EXPECT_NE(service.process->out().find("standard input closed"), std::string::npos);
}

TEST(Lifecycle, IgnoresStdinWithoutTheParentVariable) {
  Service service;
  ASSERT_TRUE(service.start_ready());
  service.process->close_stdin();
  // Still answering after the close: only the variable makes stdin mean the parent.
  EXPECT_EQ(get(service.port, "/v1/health").status, 200);
  EXPECT_TRUE(service.process->running());
}

TEST(Lifecycle, CreatesItsFilesInAFreshHome) {
  Service service;
  ASSERT_TRUE(service.start_ready());
  const fs::path& home = service.home.path();
  for (const char* file : {"settings.yaml", ".credentials.yaml", "kelvanto/product-state.json"}) {
    EXPECT_TRUE(fs::is_regular_file(home / file)) << file;
  }
  EXPECT_TRUE(fs::is_directory(home / "kelvanto/local-video"));
  auto perms = fs::status(home / ".credentials.yaml").permissions();
  // The mask keeps the group and other bits, and all of them must be off: mode 0600 passes, 0640
  // leaves a group bit and fails. The owner's bits are not checked.
  EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

TEST(Lifecycle, RefusesBadCommandLines) {
  TempDir home;
  TempDir output;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Env env;
    const char* message;
  };
  const Env env = service_env(home.path());
  // The first six cases use the full environment and go wrong on the command line; the last three
  // have a usable command line and a missing or relative setting. The host name case takes a free
  // port, so that a port in use cannot be what stops it.
  const Case cases[] = {
      {"unknown option", {"--port", "4000", "--verbose"}, env, "unknown option \"--verbose\""},
      {"missing port", {"--profile", "kelvanto", "--no-open", "--host", "127.0.0.1"}, env, "--port is required"},
      {"bad port", {"--port", "70000"}, env, "--port must be a number"},
      {"stray argument", {"--port", "4000", "serve"}, env, "unexpected argument \"serve\""},
      {"bad profile", {"--profile", "../x", "--port", "4000"}, env, "invalid profile name"},
      {"host name", {"--host", "localhost", "--port", std::to_string(kel::testing::free_loopback_port())}, env, "--host must be an IP address"},
      {"no token", {"--port", "4000"}, {{"QVM_HOME", home.path().string()}}, "KELVANTO_API_TOKEN is not set"},
      {"no home", {"--port", "4000"}, {{"KELVANTO_API_TOKEN", kToken}}, "QVM_HOME is not set"},
      {"relative home", {"--port", "4000"}, {{"KELVANTO_API_TOKEN", kToken}, {"QVM_HOME", "rel"}}, "QVM_HOME must be an absolute path"},
  };
  for (const Case& c : cases) {
    Finished run = run_standin(c.args, c.env, output.path());
    EXPECT_NE(run.exit_code, 0) << c.name;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << ": " << run.err;
  }
}

TEST(Lifecycle, DamagedConfigurationPrintsTheMarkerAndExits) {
  struct Case {
    const char* file;
    const char* content;
    const char* marker;
  };
  // Some of these parse but have the wrong shape: a bare word or a list where settings need a
  // mapping, and an array where the product state needs an object. An empty product state is
  // damaged too, while empty settings are accepted in the next test.
  const Case cases[] = {
      {"settings.yaml", "models: [a, b\n", "settings-file"},
      {"settings.yaml", "just a word\n", "settings-file"},
      {"settings.yaml", "- a\n- b\n", "settings-file"},
      {".credentials.yaml", "api_key: [x\n", "credentials-local"},
      {"kelvanto/product-state.json", "[]", "kelvanto-product-state"},
      {"kelvanto/product-state.json", "", "kelvanto-product-state"},
      {"kelvanto/product-state.json", "{\"a\":", "kelvanto-product-state"},
  };
  for (const Case& c : cases) {
    Service service;
    write_text(service.home.path() / c.file, c.content);
    service.start();
    EXPECT_EQ(service.process->wait_exit(), 78) << c.file << ": " << c.content;
    std::string err = service.process->err();
    // The line the desktop's repair looks for: the marker and "Error" on one line.
    bool found = false;
    std::istringstream lines(err);
    // Goes line by line because a search over the whole text would also accept the marker and
    // "Error" on different lines.
    for (std::string line; std::getline(lines, line);) {
      found = found || (line.find(c.marker) != std::string::npos && line.find("Error") != std::string::npos);
    }
    EXPECT_TRUE(found) << c.file << ": " << err;
    EXPECT_EQ(read_text(service.home.path() / c.file), c.content) << "the damaged file stays as it was";
  }
}

TEST(Lifecycle, WellFormedConfigurationStarts) {
  struct Case {
    const char* file;
    const char* content;
  };
  // Empty settings and a YAML null both count as settings with nothing in them.
  const Case cases[] = {
      {"settings.yaml", "{}\n"},
      {"settings.yaml", "null\n"},
      {"settings.yaml", ""},
      {".credentials.yaml", "api_key: x\n"},
      {"kelvanto/product-state.json", "{}"},
  };
  for (const Case& c : cases) {
    Service service;
    write_text(service.home.path() / c.file, c.content);
    EXPECT_TRUE(service.start_ready()) << c.file << ": " << c.content << "\n" << service.process->err();
    EXPECT_EQ(read_text(service.home.path() / c.file), c.content) << "an existing file is kept";
  }
}

TEST(Lifecycle, BehaviourFileMakesItMisbehave) {
  struct Case {
    const char* name;
    const char* behaviour;
    std::optional<int> exit_code;  // exits at once with this code
    bool listens;
    long health_status;           // when it listens and answers
    const char* content_type;
  };
  // In "all off" the keys are present but false, which must behave like no file at all.
  const Case cases[] = {
      {"exit", "{\"exit_code\": 7}", 7, false, 0, ""},
      {"exit zero", "{\"exit_code\": 0}", 0, false, 0, ""},
      {"never listen", "{\"never_listen\": true}", std::nullopt, false, 0, ""},
      {"wrong content type", "{\"wrong_content_type\": true}", std::nullopt, true, 200, "text/plain"},
      {"delay", "{\"delay_ms\": 200}", std::nullopt, true, 200, "application/json"},
      {"all off", "{\"hang\": false, \"never_listen\": false}", std::nullopt, true, 200, "application/json"},
  };
  for (const Case& c : cases) {
    Service service;
    write_text(service.home.path() / "standin-behaviour.json", c.behaviour);
    service.start();
    // Tests whether a code is given, not its value, so the "exit zero" case comes in here as well.
    if (c.exit_code) {
      EXPECT_EQ(service.process->wait_exit(), *c.exit_code) << c.name;
      EXPECT_NE(service.process->out().find("as standin-behaviour.json asks"), std::string::npos) << c.name;
      continue;
    }
    if (!c.listens) {
      // Checked before and after the request, because a service that had died would refuse the
      // connection just the same.
      EXPECT_TRUE(service.process->running()) << c.name;
      EXPECT_EQ(http({.port = service.port, .headers = {}, .timeout_ms = 1000}).curl_code, CURLE_COULDNT_CONNECT) << c.name;
      EXPECT_TRUE(service.process->running()) << c.name;
      continue;
    }
    ASSERT_TRUE(wait_ready(*service.process, service.port)) << c.name;
    Response r = get(service.port, "/v1/health");
    EXPECT_EQ(r.status, c.health_status) << c.name;
    EXPECT_EQ(r.header("content-type"), c.content_type) << c.name;
  }
}

TEST(Lifecycle, IgnoreTermCarriesOnThroughSigterm) {
  Service service;
  write_text(service.home.path() / "standin-behaviour.json", "{\"ignore_term\": true}");
  service.start();
  ASSERT_TRUE(wait_ready(*service.process, service.port));
  // Sent only after the service has answered, so the signal meets a running service and not one
  // still starting.
  ASSERT_EQ(::kill(service.process->pid(), SIGTERM), 0);
  // Still serving after the signal was delivered: the loop that would have handled it has
  // answered several requests since.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(get(service.port, "/v1/health").status, 200);
  EXPECT_TRUE(service.process->running());
  EXPECT_NE(service.process->out().find("ignoring SIGTERM"), std::string::npos);
}

TEST(Lifecycle, HangAcceptsButNeverAnswers) {
  Service service;
  write_text(service.home.path() / "standin-behaviour.json", "{\"hang\": true}");
  service.start();
  // The connection is accepted (no refusal), the request only times out.
  Response r;
  // Right after the start a refused connection only means that the service is not listening yet,
  // so it is tried again every 20 ms. Any other result ends the loop, as do ten seconds or the end
  // of the process.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    r = http({.port = service.port, .headers = {}, .timeout_ms = 500});
    if (r.curl_code != CURLE_COULDNT_CONNECT) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline && service.process->running());
  EXPECT_EQ(r.curl_code, CURLE_OPERATION_TIMEDOUT);
  // Zero means that no status line arrived, so the service did not begin an answer.
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(service.process->running());
}

TEST(Lifecycle, RefusesAMalformedBehaviourFile) {
  // An exit code above 255, a number in place of a boolean, a misspelled key, an array and plain
  // text. The misspelled key must be an error, since ignoring it would let a test run against a
  // service that behaves normally.
  const char* cases[] = {"{\"exit_code\": 300}", "{\"hang\": 1}", "{\"hnag\": true}", "[]", "not json"};
  for (const char* behaviour : cases) {
    Service service;
    write_text(service.home.path() / "standin-behaviour.json", behaviour);
    service.start();
    EXPECT_EQ(service.process->wait_exit(), 2) << behaviour;
    EXPECT_NE(service.process->err().find("cannot use standin-behaviour.json"), std::string::npos) << behaviour;
  }
}

TEST(Lifecycle, PortInUseFails) {
  Service first;
  ASSERT_TRUE(first.start_ready());
  Service second;
  // Set before the start, while the first service is still alive and holding the port.
  second.port = first.port;
  second.start();
  EXPECT_EQ(second.process->wait_exit(), 1);
  EXPECT_NE(second.process->err().find("cannot listen on 127.0.0.1:" + std::to_string(first.port)), std::string::npos);
}

}  // namespace
}  // namespace standin_test
