// Installing over a real install tree with real processes: the installer is killed at each step
// of the install and the program started again; new versions that end at once, never confirm
// their start or cannot be started are rolled back. The program is the install probe, which runs
// the program's own install, recovery, guard and confirmation code.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>  // environ (C++ compilers define _GNU_SOURCE)

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "kelvanto/core/fs.hpp"
#include "kelvanto/testing/temp_dir.hpp"
#include "updates/install.hpp"

namespace kel::updates {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

constexpr const char* kOld = "140.0.0";
constexpr const char* kNew = "140.0.1";
constexpr const char* kHelpers[] = {"kelvanto-child-reaper", "kelvanto-group-keeper"};

class InstallProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    install_ = dir_.path() / "opt" / "kelvanto";
    log_ = dir_.path() / "probe.log";
    old_files_ = {{"VERSION", std::string(kOld) + "\n"}, {"data/shared.txt", "the same in both"},
                  {"data/changed.txt", "old contents"}, {"data/only-old.txt", "dropped by the update"}};
    new_files_ = {{"VERSION", std::string(kNew) + "\n"}, {"data/shared.txt", "the same in both"},
                  {"data/changed.txt", "new contents"}, {"lib/only-new.txt", "added by the update"}};
    make_tree(install_, old_files_);
  }

  void make_tree(const fs::path& root, const Files& files) {
    fs::create_directories(root);
    fs::copy_file(KEL_INSTALL_PROBE, root / "kelvanto-desktop", fs::copy_options::overwrite_existing);
    // The helpers a service that dies with the program is started through, as beside the program.
    for (const char* helper : kHelpers)
      fs::copy_file(fs::path(KEL_INSTALL_PROBE).parent_path() / helper, root / helper, fs::copy_options::overwrite_existing);
    for (const auto& [name, text] : files) {
      fs::create_directories((root / name).parent_path());
      ASSERT_TRUE(kel::write_file_atomic(root / name, text));
    }
  }

  // The asset of the new version: its tree, with `extra` files, as a gzip-compressed tar.
  fs::path new_asset(const Files& extra = {}, bool executable = true) {
    const fs::path tree = dir_.path() / "new-tree";
    fs::remove_all(tree);
    Files files = new_files_;
    files.insert(extra.begin(), extra.end());
    make_tree(tree, files);
    if (!executable) fs::permissions(tree / "kelvanto-desktop", fs::perms::owner_read | fs::perms::owner_write);
    fs::path asset = dir_.path() / "asset.tar.gz";
    const std::string cmd = "tar -czf '" + asset.string() + "' -C '" + tree.string() + "' .";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return asset;
  }

  // Runs the program of the install path with `args` and waits for it; answers its wait status.
  int run(std::vector<std::string> args, const std::map<std::string, std::string>& env = {}) {
    args.insert(args.begin(), (install_ / "kelvanto-desktop").string());
    std::vector<std::string> envs = {"KELVANTO_PROBE_LOG=" + log_.string(), "KELVANTO_TEST_UPDATE_CONFIRM_SECONDS=3"};
    for (char** e = environ; *e; ++e) envs.emplace_back(*e);
    for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  }

  std::vector<std::string> log_lines() {
    std::vector<std::string> lines;
    auto text = kel::read_file(log_);
    std::string_view rest = text ? std::string_view(*text) : std::string_view();
    while (!rest.empty()) {
      auto nl = rest.find('\n');
      lines.emplace_back(rest.substr(0, nl));
      rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    }
    return lines;
  }

  // Waits until the log holds a line starting with `start` (the guard works on its own).
  std::string await_line(const std::string& start) {
    for (int i = 0; i < 600; ++i) {
      for (const auto& line : log_lines())
        if (line.rfind(start, 0) == 0) return line;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "no line starting with \"" + start + "\" in the log";
  }

  // The install path's files, without the program itself.
  Files installed() {
    Files files;
    for (const auto& e : fs::recursive_directory_iterator(install_))
      if (e.is_regular_file() && e.path().filename() != "kelvanto-desktop" &&
          std::find(std::begin(kHelpers), std::end(kHelpers), e.path().filename()) == std::end(kHelpers))
        files[fs::relative(e.path(), install_).string()] = *kel::read_file(e.path());
    return files;
  }

  // Whether `pid` runs (a zombie waiting for its parent does not).
  static bool alive(pid_t pid) {
    auto stat = kel::read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return false;
    const auto close = stat->rfind(')');
    return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] != 'Z';
  }

  std::vector<std::string> beside() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(install_.parent_path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  kel::testing::TempDir dir_;
  fs::path install_, log_;
  Files old_files_, new_files_;
};

TEST_F(InstallProcess, AnUninterruptedInstallIsConfirmedByTheNewVersion) {
  // A folder of the user's own beside the tree, named as older installs named the previous tree.
  fs::create_directories(dir_.path() / "opt" / "kelvanto.previous");
  ASSERT_TRUE(kel::write_file_atomic(dir_.path() / "opt" / "kelvanto.previous" / "notes.txt", "mine"));
  const auto asset = new_asset();
  EXPECT_TRUE(WIFEXITED(run({"install", asset.string(), kNew})));
  EXPECT_EQ(await_line("running"), "running 140.0.1");
  EXPECT_EQ(installed(), new_files_);
  EXPECT_EQ(beside(), (std::vector<std::string>{"kelvanto", "kelvanto.previous"}));
}

TEST_F(InstallProcess, AKillAtEveryStepLeavesAWholeTree) {
  const auto asset = new_asset();
  // Steps before the guard runs: the next start recovers. From the start of the guard on, the
  // guard puts the old tree back and starts it.
  const struct {
    const char* step;
    bool guarded;
  } steps[] = {{"unpack", false}, {"staged", false},  {"journal", false}, {"exchange", false},
               {"previous", false}, {"exec", true}, {"start", true}, {"confirm", true}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    fs::remove(log_);
    const int status = run({"install", asset.string(), kNew}, {{"KELVANTO_TEST_INSTALL_KILL_AT", s.step}});
    if (!s.guarded) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
      EXPECT_TRUE(fs::is_directory(install_));  // a whole tree at every instant
    } else {
      EXPECT_EQ(await_line("start 140.0.0 "),
                "start 140.0.0 Update installation failed: the new version ended before it confirmed its start");
    }
    fs::remove(log_);
    EXPECT_TRUE(WIFEXITED(run({})));
    EXPECT_EQ(installed(), old_files_);
    EXPECT_EQ(beside(), std::vector<std::string>{"kelvanto"});
    // Whatever the start found, it goes on as the old program from the install path, and says
    // why the update failed where the guard did not already.
    EXPECT_EQ(await_line("running"), "running 140.0.0");
    EXPECT_EQ(await_line("exe "), "exe " + (install_ / "kelvanto-desktop").string());
    EXPECT_EQ(await_line("start "),
              s.guarded ? std::string("start 140.0.0") : "start 140.0.0 " + std::string(kInstallInterruptedText));
    // Told once: the next start has nothing to say.
    fs::remove(log_);
    EXPECT_TRUE(WIFEXITED(run({})));
    EXPECT_EQ(await_line("start "), "start 140.0.0");
  }
}

TEST_F(InstallProcess, NewVersionsThatDoNotComeUpAreRolledBack) {
  const struct {
    const char* behaviour;
    const char* told;
    bool pidfd;  // whether the kernel offers pidfd_open
  } cases[] = {
      {"exit", "Update installation failed: the new version ended before it confirmed its start", true},
      {"hang", "Update installation failed: the new version did not confirm its start within 3 seconds", true},
      {"hang-with-service", "Update installation failed: the new version did not confirm its start within 3 seconds", true},
      {"hang-with-helpers", "Update installation failed: the new version did not confirm its start within 3 seconds", true},
      {"hang-with-helpers", "Update installation failed: the new version did not confirm its start within 3 seconds", false},
      {"hang-with-helpers-alone", "Update installation failed: the new version did not confirm its start within 3 seconds", true},
      {"exit", "Update installation failed: the new version ended before it confirmed its start", false},
      {"hang", "Update installation failed: the new version did not confirm its start within 3 seconds", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.behaviour) + (c.pidfd ? "" : " without pidfd_open"));
    fs::remove(log_);
    std::map<std::string, std::string> env;
    if (!c.pidfd) env["KELVANTO_TEST_NO_PIDFD"] = "1";
    // Returns once the new program has ended: a silent one is stopped by the guard.
    run({"install", new_asset({{"behaviour", c.behaviour}}).string(), kNew}, env);
    EXPECT_EQ(await_line("start 140.0.0 "), std::string("start 140.0.0 ") + c.told);
    EXPECT_EQ(await_line("running"), "running 140.0.0");
    EXPECT_EQ(installed(), old_files_);
    EXPECT_EQ(beside(), std::vector<std::string>{"kelvanto"});
    // The silent version's own service does not outlive it.
    if (std::string(c.behaviour) == "hang-with-service") {
      const pid_t service = std::stoi(await_line("service ").substr(8));
      EXPECT_NE(::kill(service, 0), 0) << "the service " << service << " still runs";
    }
    // Nor do its helpers, one in a session of its own, once the guard has put the old version back
    // (the guard ends them itself, with or without the keeper and the reaper).
    if (std::string(c.behaviour).rfind("hang-with-helpers", 0) == 0) {
      EXPECT_EQ(await_line("helpers"), "helpers");
      for (const auto& line : log_lines()) {
        if (line.rfind("helper ", 0) != 0) continue;
        const pid_t helper = std::stoi(line.substr(7));
        EXPECT_FALSE(alive(helper)) << "the helper " << helper << " still runs";
      }
    }
  }
}

TEST_F(InstallProcess, ANewProgramThatCannotStartIsRolledBackInPlace) {
  const auto asset = new_asset({}, false);
  EXPECT_TRUE(WIFEXITED(run({"install", asset.string(), kNew})));
  EXPECT_EQ(await_line("install failed: ").rfind("install failed: Update installation failed: could not start the updated "
                                                  "program: Permission denied",
                                                  0),
            0u);
  EXPECT_EQ(installed(), old_files_);
  EXPECT_EQ(beside(), std::vector<std::string>{"kelvanto"});
}

TEST_F(InstallProcess, LeftoversOfTheOldTwoRenameInstallAreRepaired) {
  // Killed between the two renames of an older install: only the previous tree and a staging
  // folder are left. The program is started from the previous tree.
  const fs::path previous = install_.parent_path() / "kelvanto.previous";
  fs::rename(install_, previous);
  fs::create_directories(install_.parent_path() / ".kelvanto.update-AbC123/data");
  install_ = previous;
  EXPECT_TRUE(WIFEXITED(run({})));
  install_ = install_.parent_path() / "kelvanto";
  EXPECT_EQ(await_line("running"), "running 140.0.0");
  EXPECT_EQ(await_line("start "), "start 140.0.0 " + std::string(kInstallInterruptedText));
  EXPECT_EQ(installed(), old_files_);
  EXPECT_EQ(beside(), std::vector<std::string>{"kelvanto"});
}

TEST_F(InstallProcess, AStartDuringAnInstallLeavesItAlone) {
  // An install at work holds the install folder's parent locked; a second start repairs nothing.
  const fs::path staging = install_.parent_path() / ".kelvanto.update-Busy01";
  fs::create_directories(staging);
  {
    const int fd = ::open(install_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    EXPECT_TRUE(WIFEXITED(run({})));
    EXPECT_TRUE(fs::is_directory(staging));
    ::close(fd);
  }
  EXPECT_TRUE(WIFEXITED(run({})));
  EXPECT_EQ(beside(), std::vector<std::string>{"kelvanto"});
}

}  // namespace
}  // namespace kel::updates
