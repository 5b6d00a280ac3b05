/*
 * Plays child processes from scripts, without starting any. The launcher records the spec, picks a
 * script and gives it to a FakeProcess, whose state then changes only through try_wait and
 * signal_tree.
 */
#include <csignal>
#include <utility>

#include "kelvanto/platform/process.hpp"

namespace kel::platform {

namespace {

class FakeProcess final : public Process {
 public:
  FakeProcess(int pid, FakeScript script, std::vector<int>& signals)
      : pid_(pid), script_(std::move(script)), signals_(signals) {}
  int id() const override { return pid_; }
  Result<std::optional<ExitStatus>> try_wait() override {
    // Tested first, so it hides the status even of a child that a signal has ended.
    if (script_.wait_error) return fail(*script_.wait_error);
    // The count is compared before it grows: with 2, two polls find it running and the third ends
    // it; with 0 the first does.
    if (!ended_ && script_.exits_after_polls && polls_++ >= *script_.exits_after_polls) end_with(script_.exit_code, {});
    if (ended_) return std::optional<ExitStatus>(status_);
    return std::optional<ExitStatus>();
  }
  Status signal_tree(int sig) override {
    signals_.push_back(sig);
    if (!ended_ && ((sig == SIGTERM && script_.ends_on_term) || (sig == SIGKILL && script_.ends_on_kill)))
      end_with({}, sig);
    return {};
  }
  int stdin_fd() const override { return -1; }
  int stdout_fd() const override { return -1; }
  int stderr_fd() const override { return -1; }
  void close_stdin() override {}

 private:
  void end_with(std::optional<int> code, std::optional<int> sig) {
    ended_ = true;
    status_.code = code;
    status_.signal = sig;
  }
  int pid_;
  FakeScript script_;
  // Refers to the launcher's own vector, so the launcher must outlive the processes it spawned.
  std::vector<int>& signals_;
  int polls_ = 0;
  bool ended_ = false;
  ExitStatus status_;
};

}  // namespace

void FakeProcessLauncher::push(FakeScript script) { scripts_.push_back(std::move(script)); }

Result<std::unique_ptr<Process>, SpawnError> FakeProcessLauncher::spawn(const ProcessSpec& spec) {
  spawned.push_back(spec);
  FakeScript script = default_script;
  if (!scripts_.empty()) {
    script = scripts_.front();
    scripts_.erase(scripts_.begin());
  }
  // A scripted failure has already used up its script and recorded the spec, but takes no pid.
  if (script.spawn_error) return tl::unexpected(*script.spawn_error);
  return std::unique_ptr<Process>(new FakeProcess(next_pid_++, script, signals));
}

}  // namespace kel::platform
