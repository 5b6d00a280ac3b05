// The packaged workflow: installed once through the real plugin manager, and put off while a
// local run is busy.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "service/bundled_workflows.hpp"
#include "support.hpp"

namespace kel::service::test {
namespace {

namespace fs = std::filesystem;

// Writes one run's manifest at the depth the busy check searches: item, "versions", version, run
// folder. Without a workspace it uses the default one under the service home, and a second call
// with the same run name replaces the manifest.
void run_manifest(const Sandbox& box, const std::string& run, const std::string& manifest,
                  const fs::path& workspace = {}) {
  fs::path ws = workspace.empty() ? box.service_home / "kelvanto/local-video" : workspace;
  box.write(ws / "item-1/versions/v1" / run / "manifest.json", manifest);
}

TEST(WorkflowBusyGuard, RunStatesAndFolderRules) {
  struct Case {
    std::string name;
    std::function<void(Sandbox&)> prepare;
    std::string answer;  // empty: success
  };
  // The state is matched exactly: running, paused and queued block an update, waiting_approval
  // does not, and "Running" or the number 3 count as unknown. Unknown or unreadable states are
  // errors too, so doubt puts the update off. The folder name matters as well: a running manifest
  // under run_remote_1 is ignored.
  const Case cases[] = {
      {"nothing at all", [](Sandbox&) {}, ""},
      {"running", [](Sandbox& b) { run_manifest(b, "run_local_1", R"({"status":"running"})"); }, "WORKFLOW_UPDATE_BUSY"},
      {"paused", [](Sandbox& b) { run_manifest(b, "run_local_1", R"({"status":"paused"})"); }, "WORKFLOW_UPDATE_BUSY"},
      {"waiting approval", [](Sandbox& b) { run_manifest(b, "run_local_1", R"({"status":"waiting_approval"})"); }, ""},
      {"capitalised", [](Sandbox& b) { run_manifest(b, "run_local_1", R"({"status":"Running"})"); },
       "Unknown workflow state; update installation deferred"},
      {"number", [](Sandbox& b) { run_manifest(b, "run_local_1", R"({"status":3})"); },
       "Unknown workflow state; update installation deferred"},
      {"not json", [](Sandbox& b) { run_manifest(b, "run_local_1", "{"); }, "Cannot read workflow update metadata"},
      {"no manifest", [](Sandbox& b) { fs::create_directories(b.service_home / "kelvanto/local-video/i/versions/v/run_local_2"); },
       "No such file or directory (os error 2)"},
      {"other folder", [](Sandbox& b) { run_manifest(b, "run_remote_1", R"({"status":"running"})"); }, ""},
      {"file named like a run", [](Sandbox& b) { b.write(b.service_home / "kelvanto/local-video/i/versions/v/run_local_3", "x"); }, ""},
      {"link", [](Sandbox& b) {
         // The link's parent must exist before the link can be made. The link is not named like a
         // run, yet it is refused, so the name filter does not excuse links.
         fs::create_directories(b.service_home / "kelvanto/local-video/i/versions/v");
         fs::create_directory_symlink(b.root, b.service_home / "kelvanto/local-video/i/versions/v/anything");
       }, "Linked workflow directories cannot be checked for updates"},
      {"patch workspace", [](Sandbox& b) {
         // The patch moves the workspace outside the service home, and the queued run exists only
         // there. A busy answer therefore proves that the configured folder is searched.
         b.write(b.service_home / "profiles/kelvanto/cordis.patch.yml",
                 "- id: kelvanto-local-video\n  config:\n    workspace: " + (b.root / "ws").string() + "\n");
         run_manifest(b, "run_local_9", R"({"status":"queued"})", b.root / "ws");
       }, "WORKFLOW_UPDATE_BUSY"},
      {"relative workspace", [](Sandbox& b) {
         b.write(b.service_home / "profiles/kelvanto/cordis.patch.yml", "- id: kelvanto-local-video\n  config: {workspace: ws}\n");
       }, "Local video workspace must be absolute"},
      {"quoted number is a relative path", [](Sandbox& b) {
         // The quotes make 42 text, so it is taken as a path and fails for being relative; the
         // bare 42 in the next case is a number and is skipped.
         b.write(b.service_home / "profiles/kelvanto/cordis.patch.yml", "- id: kelvanto-local-video\n  config: {workspace: '42'}\n");
       }, "Local video workspace must be absolute"},
      // Values that are not text name no workspace: the entry is skipped, not the whole check.
      {"number workspace", [](Sandbox& b) {
         b.write(b.service_home / "profiles/kelvanto/cordis.patch.yml", "- id: kelvanto-local-video\n  config: {workspace: 42}\n");
       }, ""},
      {"boolean and null workspaces", [](Sandbox& b) {
         // Three entries in one list, so each of true, null and -0.5e3 has to be skipped for the
         // check to succeed.
         b.write(b.service_home / "profiles/kelvanto/cordis.patch.yml",
                 "- id: kelvanto-local-video\n  config: {workspace: true}\n"
                 "- id: kelvanto-local-video\n  config: {workspace: ~}\n"
                 "- id: kelvanto-local-video\n  config: {workspace: -0.5e3}\n");
       }, ""},
      {"entries lacking id, config or workspace", [](Sandbox& b) {
         // The first entry has a relative workspace but no id. Were it taken for the workflow's
         // entry, the answer would be the error about absolute paths.
         b.write(b.service_home / "profiles/kelvanto/cordis.patch.yml",
                 "- {config: {workspace: ws}}\n- id: kelvanto-local-video\n"
                 "- id: kelvanto-local-video\n  config: {other: ws}\n");
       }, ""},
      {"empty workspace", [](Sandbox& b) {
         b.write(b.service_home / "profiles/kelvanto/cordis.patch.yml", "- id: kelvanto-local-video\n  config: {workspace: ''}\n");
       }, ""},
      {"mapping patch", [](Sandbox& b) { b.write(b.service_home / "profiles/kelvanto/cordis.patch.yml", "a: 1\n"); }, ""},
      {"broken patch", [](Sandbox& b) { b.write(b.service_home / "profiles/kelvanto/cordis.patch.yml", "- [\n"); },
       "Cannot check workflow configuration before updating"},
      // A form yaml-cpp 0.7 never finishes reading.
      {"stray comma", [](Sandbox& b) { b.write(b.service_home / "profiles/kelvanto/cordis.patch.yml", "# c\n,"); },
       "Cannot check workflow configuration before updating"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sandbox for each case keeps one case's runs and patch file out of the next.
    Sandbox box;
    c.prepare(box);
    auto busy = check_workflow_update_busy(box.state);
    EXPECT_EQ(busy ? std::string() : busy.error(), c.answer);
  }
}

TEST(WorkflowInstallation, InstalledOnceThroughThePluginManager) {
  Sandbox box;
  auto release = embedded_release();
  ASSERT_TRUE(release);
  RecordingLauncher launcher;
  ASSERT_TRUE(install_bundled_workflows(box.service_bin, box.state, launcher));
  ASSERT_EQ(launcher.plugin_runs(), 1);
  // The staged copy is named after the package's checksum, so a different package gets a different
  // file.
  const fs::path staged = box.state / "workflow-packages" / (release->sha256 + ".tgz");
  // The count asserted above guarantees at least one recorded start, so front() is valid.
  const auto& args = launcher.spawned.front().args;
  // The whole argument list is compared, so a changed order or an added option fails here.
  EXPECT_EQ(args, (std::vector<std::string>{"plugin", "--profile", "kelvanto", "add", "--ignore-scripts",
                                            "--workspace-root", "--save-exact", staged.string()}));
  EXPECT_EQ(box.read(box.service_home / "profiles/kelvanto/installed.json"),
            R"({"package":"@kelvanto/short-drama-workflow","sha256":")" + release->sha256 +
                R"(","version":"0.7.0-local.20261019.1"})");
  EXPECT_EQ(sha256_hex(box.read(staged)), release->sha256);

  // Active: nothing runs again, not even with a busy run about.
  run_manifest(box, "run_local_1", R"({"status":"running"})");
  ASSERT_TRUE(install_bundled_workflows(box.service_bin, box.state, launcher));
  // The launcher is the same one as before and its count adds up: still 1 means this call started
  // nothing.
  EXPECT_EQ(launcher.plugin_runs(), 1);

  // The staged copy changed: written again, installed again (once the run is idle).
  box.write(staged, "tampered");
  // Same run name as above, so this replaces the running manifest instead of adding a second run.
  run_manifest(box, "run_local_1", R"({"status":"completed"})");
  ASSERT_TRUE(install_bundled_workflows(box.service_bin, box.state, launcher));
  EXPECT_EQ(launcher.plugin_runs(), 2);
  EXPECT_EQ(sha256_hex(box.read(staged)), release->sha256);
}

// Another program installing into the same state folder holds it (the folder's lock): this one
// waits, runs no plugin manager meanwhile, gives up when its program ends, and installs once the
// folder is free; its plugin manager dies with the program.
TEST(WorkflowInstallation, AnInstallWaitsForTheStateFolderAndItsPluginManagerDiesWithTheProgram) {
  Sandbox box;
  RecordingLauncher launcher;
  // An flock belongs to the open file description, so this separate open conflicts with the
  // installer's own even inside one process. That lets the test play the other program.
  // Close-on-exec keeps programs started meanwhile from inheriting the descriptor and with it the
  // lock.
  const int other = ::open(box.state.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  std::atomic<bool> ending{false};
  // Written by the install thread and read only after join(), which orders the two, so it needs no
  // lock of its own.
  std::optional<Status> result;
  std::thread install([&] { result = install_bundled_workflows(box.service_bin, box.state, launcher, &ending); });
  // Gives the thread time to reach the lock; an installer that ignored the lock would have the
  // chance to start its plugin manager by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(launcher.plugin_runs(), 0) << "a plugin manager ran beside the other program's";
  // The lock is still held here, so the join can only return if the waiting installer notices the
  // flag.
  ending = true;
  install.join();
  // First that the thread stored a result at all, then that the result is an error.
  ASSERT_TRUE(result && !*result);
  EXPECT_EQ(result->error(), "ended with the program");
  EXPECT_EQ(launcher.plugin_runs(), 0);

  ::close(other);
  // Closing the only descriptor released the lock, so this call can go ahead; it passes no ending
  // flag.
  ASSERT_TRUE(install_bundled_workflows(box.service_bin, box.state, launcher));
  ASSERT_EQ(launcher.plugin_runs(), 1);
  // Checks what was asked of the launcher, not an actual death.
  EXPECT_TRUE(launcher.spawned.front().die_with_parent);
}

// The two outcomes differ: a run known to be busy only puts the installation off and the service
// still starts, while a state nobody knows refuses the start.
TEST(WorkflowInstallation, ABusyRunDefersAndAnUnknownOneStopsTheStart) {
  Sandbox box;
  RecordingLauncher launcher;
  run_manifest(box, "run_local_1", R"({"status":"running"})");
  auto service = box.start(launcher);
  // The launcher also records the service's own start, so plugin runs are counted, not all starts.
  EXPECT_EQ(launcher.plugin_runs(), 0);
  EXPECT_FALSE(fs::exists(box.service_home / "profiles/kelvanto/installed.json"));
  EXPECT_TRUE(wait_healthy(box.port, box.token)) << "the service starts with the profile as it is";
  // The second attempt uses the same port and log, so the first service has to be gone by then.
  ASSERT_TRUE(stop_local_service(*service));

  run_manifest(box, "run_local_1", R"({"status":"mystery"})");
  // Called directly instead of through start(), so the launch's error and log fields can be read.
  auto refused = spawn_local_service(box.service_bin, box.log, box.port, box.token, launcher);
  EXPECT_FALSE(refused.child);
  EXPECT_EQ(refused.error, "Unknown workflow state; update installation deferred");
  EXPECT_FALSE(refused.log_available);
}

TEST(WorkflowInstallation, PackageFailures) {
  struct Case {
    std::string name;
    std::function<void(Sandbox&)> prepare;
    std::string error;
  };
  const Case cases[] = {
      {"missing", [](Sandbox& b) { fs::remove_all(b.service_bin.parent_path() / "workflows"); },
       "Bundled workflow package is missing; reinstall the desktop update"},
      {"changed", [](Sandbox& b) {
         auto release = embedded_release();
         // The file keeps its expected name and only its content differs, so the checksum is what
         // fails and not the search for the file.
         b.write(b.service_bin.parent_path() / "workflows" / release->file, "not the package");
       }, "Bundled workflow checksum failed; reinstall the desktop update"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    // Written before the start, so a launch that rotated or emptied the log ahead of the package
    // check would show.
    box.write(box.log, "kept\n");
    c.prepare(box);
    auto launch = spawn_local_service(box.service_bin, box.log, box.port, box.token);
    EXPECT_FALSE(launch.child);
    EXPECT_EQ(launch.error, c.error);
    EXPECT_EQ(box.read(box.log), "kept\n") << "the log is not touched";
  }
}

// A bare program name is found the way its start finds it, on PATH; the package is read beside
// the program found there.
TEST(WorkflowInstallation, ABareNameIsLookedUpOnPath) {
  Sandbox box;
  const char* saved = std::getenv("PATH");
  // Copied at once, because setenv may invalidate the pointer that getenv returned.
  const std::string old_path = saved ? saved : "";
  ::setenv("PATH", ("/nonexistent-kel:" + box.service_bin.parent_path().string() + ":" + old_path).c_str(), 1);
  RecordingLauncher launcher;
  // The first PATH folder does not exist, so the search has to go on to the second to find the
  // program.
  auto installed = install_bundled_workflows(box.service_bin.filename(), box.state, launcher);
  auto missing = install_bundled_workflows("kel-no-such-service", box.state, launcher);
  ::setenv("PATH", old_path.c_str(), 1);
  // The assertions wait until PATH is restored; a failed one returns from the test and would
  // otherwise leave the changed PATH to later tests.
  ASSERT_TRUE(installed) << installed.error();
  ASSERT_EQ(launcher.plugin_runs(), 1);
  // The start gets the full path found, not the bare name.
  EXPECT_EQ(launcher.spawned.front().program, box.service_bin);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "the local service executable is missing");
}

TEST(WorkflowInstallation, AFailedTemporaryFileNamesItsPath) {
  Sandbox box;
  const fs::path folder = box.root / "absent";
  // The folder is never created, so the temporary file beside the target cannot be opened, and the
  // error names that file instead of installed.json.
  auto written = write_file_atomically(folder / "installed.json", "{}");
  ASSERT_FALSE(written);
  const std::string prefix = "No such file or directory (os error 2) at path \"" + folder.string() + "/.tmp";
  // The random part of the name cannot be compared, so the fixed beginning and the total length
  // are checked instead.
  EXPECT_EQ(written.error().rfind(prefix, 0), 0u) << written.error();
  EXPECT_EQ(written.error().size(), prefix.size() + 7) << "six random characters and the closing quote";
  EXPECT_FALSE(fs::exists(folder));
}

TEST(WorkflowInstallation, ActivationChecksTheProfileExactly) {
  Sandbox box;
  // A hand-made release; its package file is never written, so the check works from the staged
  // path as text and from the profile's JSON files.
  Release release{"@kelvanto/short-drama-workflow", "1.0.0", "f.tgz", "00"};
  const fs::path profile = box.service_home / "profiles/kelvanto";
  const fs::path staged = box.state / "workflow-packages" / "00.tgz";
  // The installed package's own name and version, which agree with the release during the table
  // below.
  box.write(profile / "node_modules/@kelvanto/short-drama-workflow/package.json",
            R"({"name":"@kelvanto/short-drama-workflow","version":"1.0.0"})");
  struct Case {
    std::string dependency, bundles;
    bool active;
  };
  std::string back = staged.string();
  // The same path with backslashes, to show that the separator style makes no difference.
  for (char& ch : back)
    if (ch == '/') ch = '\\';
  // The "file:" prefix is matched by case, and the package must also be listed in the profile's
  // bundles: a correct dependency with only "other" listed is not active.
  const Case cases[] = {
      {"file:" + staged.string(), R"(["@kelvanto/short-drama-workflow"])", true},
      {"file:" + back, R"(["@kelvanto/short-drama-workflow"])", true},
      {"FILE:" + staged.string(), R"(["@kelvanto/short-drama-workflow"])", false},
      {"file:" + staged.string(), R"(["other"])", false},
  };
  for (const auto& c : cases) {
    kel::json::Json manifest = {{"dependencies", {{"@kelvanto/short-drama-workflow", c.dependency}}},
                                {"qvm", {{"profile", {{"bundles", kel::json::Json::parse(c.bundles)}}}}}};
    // Each case replaces the profile's manifest, while the installed package stays the same.
    box.write(profile / "package.json", manifest.dump());
    EXPECT_EQ(verify_workflow_activation(profile, release, staged), c.active) << c.dependency << c.bundles;
  }
  release.version = "2.0.0";
  EXPECT_FALSE(verify_workflow_activation(profile, release, staged));
}

}  // namespace
}  // namespace kel::service::test
