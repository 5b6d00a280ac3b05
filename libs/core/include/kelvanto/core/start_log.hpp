#pragma once
// Start-up log lines: "[kelvanto-startup] " and one compact JSON object whose keys come out in
// ascending byte order at every level, appended to the local service's log beside the
// service's own output. Only the start of the service creates the log; every other writer
// opens it for appending without creating it and closes it after its line.
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kelvanto/core/result.hpp"

namespace kel::startlog {

inline constexpr std::string_view kPrefix = "[kelvanto-startup] ";
inline constexpr std::string_view kDesktop = "desktop";
inline constexpr std::string_view kWebview = "webview";

// nlohmann's std::map-backed object: keys sorted by byte order wherever it nests.
using Fields = nlohmann::json;

// The line without its line feed. `fields` members are added after the common keys
// (schema_version, source, time_ms, phase, pid) and replace one of the same name.
std::string record(std::string_view source, std::string_view phase, const Fields& fields);

// Milliseconds since the Unix epoch by the system clock; 0 before it.
std::uint64_t now_unix_ms();

// Lines about this run told before any service log of it existed (an update undone at start):
// every log the run's service starts carries them, after its first lines.
void keep_for_every_log(std::string_view phase, const Fields& fields);

// A handle on an existing log opened for appending only.
class AppendLog {
 public:
  // Fails (with the system's text) when the file is missing or cannot be opened.
  static Result<AppendLog> open_existing(const std::filesystem::path& path);
  // Takes over a descriptor opened for appending.
  explicit AppendLog(int fd) : fd_(fd) {}
  AppendLog(AppendLog&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  AppendLog& operator=(AppendLog&&) = delete;
  AppendLog(const AppendLog&) = delete;
  ~AppendLog();

  // Writes the whole text, continuing short writes.
  Status write(std::string_view text);
  // A desktop line; a failed write drops the line silently.
  void append(std::string_view phase, const Fields& fields);
  // The lines of keep_for_every_log, in the order they were kept.
  void append_kept();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace kel::startlog
