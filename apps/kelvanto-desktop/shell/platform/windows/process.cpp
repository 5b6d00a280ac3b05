#include "kelvanto/platform/process.hpp"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "capture.hpp"
#include "kelvanto/platform/win32.hpp"

namespace kel::platform {

std::wstring command_line_argument(std::wstring_view arg) {
  // The quoting that the C runtime's command-line parser undoes: backslashes are literal unless
  // they precede a quote, so those (and the ones before the closing quote) are doubled.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) return std::wstring(arg);
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
    else out.append(backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

namespace {

using win::Handle;

int crt_fd(HANDLE h, int flags) {
  if (!h) return -1;
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) ::CloseHandle(h);
  return fd;
}

void close_fd(int& fd) {
  if (fd >= 0) ::_close(fd);
  fd = -1;
}

// Runs `taskkill /PID <pid> /T /F` without a console, its streams on the null device, and waits
// for it without a limit; whether it ended with code 0.
bool taskkill_tree(DWORD pid) {
  std::wstring line = L"taskkill /PID " + std::to_wstring(pid) + L" /T /F";
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle null(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, nullptr));
  if (!null) return false;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = si.hStdOutput = si.hStdError = null.get();
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
    return false;
  Handle process(pi.hProcess), thread(pi.hThread);
  ::WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 1;
  return ::GetExitCodeProcess(process.get(), &code) && code == 0;
}

class WindowsProcess final : public Process {
 public:
  WindowsProcess(PROCESS_INFORMATION pi, Handle job, int in, int out, int err)
      : process_(pi.hProcess), job_(std::move(job)), pid_(pi.dwProcessId), in_(in), out_(out), err_(err) {
    ::CloseHandle(pi.hThread);
  }
  ~WindowsProcess() override {
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
  }
  int id() const override { return static_cast<int>(pid_); }

  Result<std::optional<ExitStatus>> try_wait() override {
    if (status_) return status_;
    const DWORD r = ::WaitForSingleObject(process_.get(), 0);
    if (r == WAIT_TIMEOUT) return std::optional<ExitStatus>();
    if (r != WAIT_OBJECT_0) return fail(win::error_text(::GetLastError()));
    DWORD code = 0;
    if (!::GetExitCodeProcess(process_.get(), &code)) return fail(win::error_text(::GetLastError()));
    ExitStatus status;
    status.code = static_cast<int>(code);  // codes with the high bit set read as negative
    status_ = status;
    return status_;
  }

  // Windows has no signals: every request ends the whole tree, as the service's stop does.
  // taskkill first (it reaches the children by their parents), then its job, which holds every
  // process it started, also those whose parent ended before (taskkill cannot find them), else
  // a direct kill of a child taskkill left running.
  Status signal_tree(int) override {
    const bool killed = taskkill_tree(pid_);
    if (job_ && ::TerminateJobObject(job_.get(), 1)) return {};
    if (killed) return {};
    auto ended = try_wait();
    if (!ended) return fail(ended.error());
    if (*ended) return {};
    if (!::TerminateProcess(process_.get(), 1)) {
      const DWORD err = ::GetLastError();
      // Access is denied once the process has ended on its own in the meantime.
      auto again = try_wait();
      if (again && *again) return {};
      return fail(win::error_text(err));
    }
    return {};
  }

  int stdin_fd() const override { return in_; }
  int stdout_fd() const override { return out_; }
  int stderr_fd() const override { return err_; }
  void close_stdin() override { close_fd(in_); }

 private:
  Handle process_;
  Handle job_;
  DWORD pid_;
  int in_, out_, err_;
  std::optional<ExitStatus> status_;
};

std::wstring environment_block(const std::vector<std::string>& env) {
  std::vector<std::wstring> entries;
  for (const auto& e : env) entries.push_back(win::wide(e));
  // The system expects the block sorted by name, without regard to case.
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const auto& e : entries) {
    block += e;
    block += L'\0';
  }
  if (block.empty()) block += L'\0';
  block += L'\0';
  return block;
}

class SystemLauncher final : public ProcessLauncher {
 public:
  Result<std::unique_ptr<Process>, SpawnError> spawn(const ProcessSpec& spec) override {
    auto failed = [](DWORD err) { return tl::unexpected(SpawnError{static_cast<int>(err), win::error_text(err)}); };
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle theirs[3];
    HANDLE ours[3] = {nullptr, nullptr, nullptr};
    auto close_ours = [&] {
      for (HANDLE& h : ours)
        if (h) ::CloseHandle(std::exchange(h, nullptr));
    };
    const Stream* streams[3] = {&spec.in, &spec.out, &spec.err};
    for (int i = 0; i < 3; ++i) {
      switch (streams[i]->kind) {
        case Stream::Kind::Null:
          theirs[i].reset(::CreateFileW(L"NUL", i == 0 ? GENERIC_READ : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        &inherit, OPEN_EXISTING, 0, nullptr));
          break;
        case Stream::Kind::Fd: {
          const auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(streams[i]->fd));
          HANDLE dup = nullptr;
          if (h != INVALID_HANDLE_VALUE &&
              ::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &dup, 0, TRUE, DUPLICATE_SAME_ACCESS))
            theirs[i].reset(dup);
          break;
        }
        case Stream::Kind::Pipe: {
          HANDLE read = nullptr, write = nullptr;
          if (::CreatePipe(&read, &write, &inherit, 0)) {
            ours[i] = i == 0 ? write : read;
            theirs[i].reset(i == 0 ? read : write);
            // Our end stays ours: no child may inherit it and keep the pipe open.
            ::SetHandleInformation(ours[i], HANDLE_FLAG_INHERIT, 0);
          }
          break;
        }
      }
      if (!theirs[i]) {
        const DWORD err = ::GetLastError();
        close_ours();
        return failed(err ? err : ERROR_INVALID_HANDLE);
      }
    }

    // Only these three handles reach the child, whatever else of ours is inheritable.
    std::vector<HANDLE> inherited;
    for (auto& h : theirs)
      if (std::find(inherited.begin(), inherited.end(), h.get()) == inherited.end()) inherited.push_back(h.get());
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size) ||
        !::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                     inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
      const DWORD err = ::GetLastError();
      close_ours();
      return failed(err);
    }

    const std::wstring program = spec.program.wstring();
    // A bare name is left to the system's own program search, as the shell would do.
    const bool search = program.find_first_of(L"\\/") == std::wstring::npos;
    std::wstring line = command_line_argument(program);
    for (const auto& a : spec.args) line += L" " + command_line_argument(win::wide(a));
    std::wstring env = environment_block(spec.env);

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = theirs[0].get();
    si.StartupInfo.hStdOutput = theirs[1].get();
    si.StartupInfo.hStdError = theirs[2].get();
    si.lpAttributeList = attributes;
    PROCESS_INFORMATION pi{};
    DWORD err = 0;
    // Started suspended so that it is in its job before it can start anything of its own.
    if (program.empty()) err = ERROR_FILE_NOT_FOUND;
    else if (!::CreateProcessW(search ? nullptr : program.c_str(), line.data(), nullptr, nullptr, TRUE,
                               CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT |
                                   CREATE_SUSPENDED,
                               env.data(), nullptr, &si.StartupInfo, &pi))
      err = ::GetLastError();
    ::DeleteProcThreadAttributeList(attributes);
    if (err) {
      close_ours();
      return failed(err);
    }
    // Without a job (a system that refuses nesting) the direct kill reaches the child alone.
    Handle job(::CreateJobObjectW(nullptr, nullptr));
    if (job && spec.die_with_parent) {
      // The job's last handle is ours: when this process ends, however it ends, so does the child.
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
      limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      (void)::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    if (job && !::AssignProcessToJobObject(job.get(), pi.hProcess)) job.reset();
    ::ResumeThread(pi.hThread);
    const int in = crt_fd(ours[0], _O_WRONLY), out = crt_fd(ours[1], _O_RDONLY), errfd = crt_fd(ours[2], _O_RDONLY);
    return std::unique_ptr<Process>(new WindowsProcess(pi, std::move(job), in, out, errfd));
  }
};

}  // namespace

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
  if (name.empty() || name.find_first_of("\\/") != std::string_view::npos) return std::nullopt;
  const std::wstring wname = win::wide(name);
  std::wstring found(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::SearchPathW(nullptr, wname.c_str(), L".exe", static_cast<DWORD>(found.size()), found.data(), nullptr);
    if (n == 0) return std::nullopt;
    if (n < found.size()) {
      found.resize(n);
      return std::filesystem::path(found);
    }
    found.resize(n);
  }
}

ProcessLauncher& system_processes() {
  static SystemLauncher launcher;
  return launcher;
}

CapturedRun capture(Process& process, const CaptureLimits& limits) {
  // Anonymous pipes have no readiness wait: peek at both, read what is there, and rest briefly
  // when neither has anything. One thread, so nothing is left blocked in a read at the end.
  using Clock = detail::CaptureClock;
  CapturedRun run;
  const auto start = Clock::now();
  std::string* sinks[2] = {&run.out, &run.err};
  HANDLE pipes[2] = {nullptr, nullptr};
  const int fds[2] = {process.stdout_fd(), process.stderr_fd()};
  for (int i = 0; i < 2; ++i)
    if (fds[i] >= 0) pipes[i] = reinterpret_cast<HANDLE>(::_get_osfhandle(fds[i]));
  bool open[2] = {pipes[0] != nullptr, pipes[1] != nullptr};
  auto end_with = [&](CapturedRun::Outcome outcome) { return detail::end_capture(process, std::move(run), outcome); };
  auto past_deadline = [&] { return limits.deadline.count() > 0 && Clock::now() - start >= limits.deadline; };
  char buffer[65536];
  while (open[0] || open[1]) {
    bool got_any = false;
    for (int i = 0; i < 2; ++i) {
      if (!open[i]) continue;
      DWORD available = 0;
      if (!::PeekNamedPipe(pipes[i], nullptr, 0, nullptr, &available, nullptr)) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_BROKEN_PIPE) {
          open[i] = false;
          continue;
        }
        run.error_text = win::error_text(err);
        return end_with(CapturedRun::Outcome::ReadFailed);
      }
      if (available == 0) continue;
      DWORD got = 0;
      if (!::ReadFile(pipes[i], buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr)) {
        run.error_text = win::error_text(::GetLastError());
        return end_with(CapturedRun::Outcome::ReadFailed);
      }
      got_any = got > 0;
      sinks[i]->append(buffer, got);
      if (sinks[i]->size() > limits.max_bytes) {
        if (!limits.keep_tail) return end_with(CapturedRun::Outcome::OutputLimit);
        sinks[i]->erase(0, sinks[i]->size() - limits.max_bytes);
      }
    }
    if (past_deadline()) return end_with(CapturedRun::Outcome::Timeout);
    if (!got_any) ::Sleep(2);
  }
  return detail::await_exit(process, std::move(run), limits, start);
}

}  // namespace kel::platform
