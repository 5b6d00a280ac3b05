/*
 * Finds configuration files that keep the local service from starting and moves them aside. A file
 * qualifies only on two signs together: the end of the service log has an error line with the
 * file's marker, and the file itself fails to parse. The repair repeats that search, resolves each
 * path again, then renames the files into a fresh backup folder, undoing the moves if one fails.
 * The entry point for the command holds the service's child slot throughout and refuses unless the
 * process has exited.
 */
#include "service/config_recovery.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "kelvanto/core/fs.hpp"
#include "kelvanto/core/json.hpp"
#include "kelvanto/core/random.hpp"
#include "kelvanto/core/start_log.hpp"
#include "kelvanto/core/state_dir.hpp"
#include "service/service_process.hpp"
#include "service/text.hpp"
#include "service/yaml_shape.hpp"

namespace kel::service {

namespace fs = std::filesystem;

namespace {

// The last kConfigScanLimit bytes of the log, read with one positioned read.
std::optional<std::string> read_log_tail(const fs::path& log_path) {
  int fd = ::open(log_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // Closes the descriptor on each return below, including the early ones.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::nullopt;
  const auto size = static_cast<std::uintmax_t>(st.st_size);
  // A 10 MiB log is read from offset 2 MiB, a 3 MiB log from 0. The first line of a cut log may
  // therefore be partial.
  const auto start = size > kConfigScanLimit ? size - kConfigScanLimit : 0;
  std::string out(static_cast<std::size_t>(size - start), '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(start + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    // The log can shrink between fstat and the read; the result is then cut to what arrived.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

// Marker and error word must share a line, so "Error: settings-file" counts but the same words on
// neighbouring lines do not. Only the spellings "Error" and "error" match, not "ERROR".
bool has_marked_error_line(std::string_view text, std::string_view marker) {
  std::size_t at = 0;
  while (at <= text.size()) {
    auto nl = text.find('\n', at);
    std::string_view line = text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find(marker) != std::string_view::npos &&
        (line.find("Error") != std::string_view::npos || line.find("error") != std::string_view::npos))
      return true;
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return false;
}

std::string random_suffix() {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::uint8_t bytes[6] = {};
  (void)random_bytes(bytes);
  std::string out;
  for (auto b : bytes) out += kAlphabet[b % kAlphabet.size()];
  return out;
}

}  // namespace

bool config_document_well_formed(std::string_view relative_path, std::string_view bytes) {
  // A check that cannot finish (out of memory, say) finds the file malformed, never ends the program.
  try {
    if (relative_path.ends_with(".json")) {
      auto node = kel::json::parse(bytes);
      return node && node->kind == kel::json::Kind::Object;
    }
    // One document (or none) whose root is an untagged or plainly tagged mapping, or null.
    auto shape = read_yaml_shape(bytes);
    // A YAML file with no document passes and so is left in place, while one with two documents,
    // or with a list at its root, counts as malformed.
    return shape && shape->documents <= 1 &&
           (shape->root == YamlRoot::None || shape->root == YamlRoot::Null || shape->root == YamlRoot::Mapping);
  } catch (...) {
    return false;
  }
}

// Returns the full path only if the home is a real directory, no component below it is a symbolic
// link, and the end is a regular file of at most kConfigScanLimit bytes. A missing file is an
// error too.
Result<fs::path> resolve_repair_target(const fs::path& service_home, std::string_view relative_path) {
  struct stat st;
  if (::lstat(service_home.c_str(), &st) != 0) return fail(os_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return fail("Configuration home must be a regular directory");
  fs::path current = service_home;
  // lstat looks at the link itself rather than its target. For "kelvanto/product-state.json" it
  // checks the folder first, then the file, so a linked folder is refused as well.
  for (const auto& part : fs::path(relative_path)) {
    current /= part;
    if (::lstat(current.c_str(), &st) != 0) return fail(os_error_text(errno));
    if (S_ISLNK(st.st_mode)) return fail("Linked configuration paths cannot be repaired");
  }
  if (::stat(current.c_str(), &st) != 0) return fail(os_error_text(errno));
  // Only a regular file is read: a device or a pipe could block the reader.
  if (!S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > kConfigScanLimit)
    return fail("Configuration is not a supported regular document");
  return current;
}

// Any doubt yields nullopt: no matching log line, a path that cannot be resolved, a failed read or
// a document that parses. The log is tested first, so files it does not blame are not opened.
std::optional<std::string> confirm_malformed_config(std::string_view log_text, const fs::path& service_home,
                                                    const KnownConfigFile& file) {
  if (!has_marked_error_line(log_text, file.marker)) return std::nullopt;
  auto target = resolve_repair_target(service_home, file.relative_path);
  if (!target) return std::nullopt;
  auto bytes = kel::read_file(*target);
  if (!bytes) return std::nullopt;
  if (config_document_well_formed(file.relative_path, *bytes)) return std::nullopt;
  return std::string(file.relative_path);
}

std::vector<std::string> find_repairable_configs(const fs::path& service_home, const fs::path& log_path) {
  std::vector<std::string> out;
  auto tail = read_log_tail(log_path);
  if (!tail) return out;
  // The tail may begin in the middle of a multi-byte character, hence the lossy conversion.
  const std::string text = utf8_lossy(*tail);
  for (const auto& file : kKnownConfigFiles)
    if (auto confirmed = confirm_malformed_config(text, service_home, file)) out.push_back(std::move(*confirmed));
  return out;
}

Result<std::string> repair_configuration(const fs::path& service_home, const fs::path& log_path) {
  auto listed = find_repairable_configs(service_home, log_path);
  if (listed.empty()) return fail("No malformed startup configuration was confirmed");
  // All targets are resolved before the backup folder is made, so a failure here leaves the disk
  // unchanged.
  std::vector<fs::path> sources;
  for (const auto& relative : listed) {
    auto target = resolve_repair_target(service_home, relative);
    if (!target) return fail(target.error());
    sources.push_back(std::move(*target));
  }
  fs::path backup;
  // mkdir both tests and claims the name, so an existing backup is not reused; a taken name just
  // draws another suffix.
  for (;;) {
    backup = service_home / ("config-recovery-" + random_suffix());
    if (::mkdir(backup.c_str(), 0700) == 0) break;
    if (errno != EEXIST) return fail("Could not create backup: " + os_error_text(errno));
  }
  std::vector<std::pair<fs::path, fs::path>> moved;
  for (const auto& source : sources) {
    // The backup is flat, keeping only file names. That works while the names in kKnownConfigFiles
    // differ; two entries with the same last component would overwrite each other here.
    fs::path destination = backup / source.filename();
    if (::rename(source.c_str(), destination.c_str()) != 0) {
      std::string error = os_error_text(errno);
      bool incomplete = false;
      // Puts back the files already moved, newest first, and carries on past a failed one so that
      // as many as possible return. The backup folder itself stays.
      for (auto it = moved.rbegin(); it != moved.rend(); ++it)
        if (::rename(it->second.c_str(), it->first.c_str()) != 0) incomplete = true;
      return fail("Repair failed: " + error + "; backup: " + path_text(backup) +
                  "; rollback incomplete: " + (incomplete ? "true" : "false"));
    }
    moved.emplace_back(source, destination);
  }
  return path_text(backup);
}

Result<std::string> repair_startup_configuration(ServerProcess& service) {
  // The slot stays locked until the function returns, so no other holder of the lock can put a new
  // process there while files are being moved.
  auto slot = service.child.lock();
  if (!slot) return fail(slot.error());
  constexpr const char* kNeedsExit = "Configuration repair requires an exited local service";
  // An empty slot, a failed poll and a running process all give the same refusal.
  if (!**slot) return fail(kNeedsExit);
  auto exited = poll_service_exit(***slot);
  if (!exited || !*exited) return fail(kNeedsExit);
  auto repaired = repair_configuration(service_home_dir(resolve_state_dir()), service.log_path);
  if (!repaired) {
    if (auto log = startlog::AppendLog::open_existing(service.log_path))
      log->append("configuration_repair_failed", {{"error", repaired.error()}});
  }
  return repaired;
}

}  // namespace kel::service
