/*
 * Writes start-up events as prefixed, single-line JSON records to a log file that already exists.
 * `record` builds the line and `AppendLog` owns the descriptor it is written to. Events meant for
 * more than one log go through `keep_for_every_log` into a mutex-guarded list, which `append_kept`
 * replays into a given log.
 */
#include "kelvanto/core/start_log.hpp"

#include <mutex>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "kelvanto/core/fs.hpp"

namespace kel::startlog {

std::uint64_t now_unix_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string record(std::string_view source, std::string_view phase, const Fields& fields) {
  Fields object = Fields::object();
  object["schema_version"] = 1;
  object["source"] = std::string(source);
  object["time_ms"] = now_unix_ms();
  object["phase"] = std::string(phase);
  object["pid"] = static_cast<std::int64_t>(::getpid());
  // Copied last, so a caller's key replaces a standard one of the same name. Anything but an
  // object is ignored.
  if (fields.is_object())
    for (const auto& [key, value] : fields.items()) object[key] = value;
  return std::string(kPrefix) + object.dump(-1, ' ', false, Fields::error_handler_t::replace);
}

Result<AppendLog> AppendLog::open_existing(const std::filesystem::path& path) {
  // Without O_CREAT a missing file is an error, and O_APPEND puts each write at the current end of
  // the file.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  return AppendLog(fd);
}

AppendLog::~AppendLog() {
  if (fd_ >= 0) ::close(fd_);
}

// Repeats after short writes and signals until the text is out.
Status AppendLog::write(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Best effort: a failed write is dropped.
void AppendLog::append(std::string_view phase, const Fields& fields) {
  (void)write(record(kDesktop, phase, fields) + "\n");
}

namespace {

struct KeptLines {
  std::mutex mutex;
  std::vector<std::pair<std::string, Fields>> lines;
};

KeptLines& kept_lines() {
  static KeptLines kept;
  return kept;
}

}  // namespace

void keep_for_every_log(std::string_view phase, const Fields& fields) {
  auto& kept = kept_lines();
  std::lock_guard<std::mutex> hold(kept.mutex);
  kept.lines.emplace_back(std::string(phase), fields);
}

// Kept lines stay in the list for the next log. Their `time_ms` is taken now, not when they were
// kept.
void AppendLog::append_kept() {
  auto& kept = kept_lines();
  std::lock_guard<std::mutex> hold(kept.mutex);
  for (const auto& [phase, fields] : kept.lines) append(phase, fields);
}

}  // namespace kel::startlog
