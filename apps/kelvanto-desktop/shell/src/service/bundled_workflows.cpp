/*
 * Installs the workflow package shipped beside the service program into the profile under the
 * state folder. The package is checked against the SHA-256 in the embedded manifest, and nothing
 * more happens if an earlier install is still intact. Otherwise the work runs under a lock on the
 * state folder: active workflow runs put it off, the package is copied to a name made from its
 * hash, and the service program is run to add it as a plugin. The result is then read back from
 * disk, and a record is written last, so an interrupted install is repeated at the next start.
 */
#include "service/bundled_workflows.hpp"

#include <atomic>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <regex>
#include <thread>

#include <yaml-cpp/yaml.h>

#include "kelvanto/core/atomic_write.hpp"
#include "kelvanto/core/fs.hpp"
#include "service/build_settings.hpp"
#include "service/service_env.hpp"
#include "service/text.hpp"
#include "service/yaml_shape.hpp"

namespace kel::service {

namespace fs = std::filesystem;

namespace {

// Relative to the state folder. The plugin command is pointed to the same place by QVM_HOME and
// its --profile argument, so these have to change together.
constexpr std::string_view kProfile = "harness/profiles/kelvanto";

// Accepts null and answers null for a node that is no object, so lookups can be nested and tested
// once at the end.
const kel::json::Node* member(const kel::json::Node* node, std::string_view key) {
  return node && node->kind == kel::json::Kind::Object ? node->find(key) : nullptr;
}

bool text_is(const kel::json::Node* node, std::string_view value) {
  return node && node->kind == kel::json::Kind::String && node->text == value;
}

// Applied to both sides of a path comparison, so that a different separator does not count as a
// different path.
std::string slashes(std::string text) {
  for (char& c : text)
    if (c == '\\') c = '/';
  return text;
}

// A scalar's text when YAML reads it as a string: quoted or tagged as one, or plain and not
// null, a boolean or a number by the core schema. Other tags are dropped and the value read plain.
std::optional<std::string> yaml_text(const YAML::Node& node) {
  if (!node.IsDefined() || !node.IsScalar()) return std::nullopt;  // absent keys give undefined nodes
  // yaml-cpp gives quoted scalars the tag "!", so "12" in quotes is text while a plain 12 falls
  // through to the pattern.
  const std::string& tag = node.Tag();
  if (tag == "!" || tag == "tag:yaml.org,2002:str") return node.Scalar();
  static const std::regex kNotText(
      "~|null|Null|NULL|true|True|TRUE|false|False|FALSE|[-+]?[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+|"
      "[-+]?(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?|[-+]?\\.(inf|Inf|INF)|\\.(nan|NaN|NAN)");
  // The pattern must cover the whole scalar: 1.5 is a number, but 1.5.0 and ~/videos are text. An
  // empty plain scalar is YAML's null.
  if (node.Scalar().empty() || std::regex_match(node.Scalar(), kNotText)) return std::nullopt;
  return node.Scalar();
}

std::string escaped_quoted(const fs::path& p) {
  std::string out = "\"";
  for (char c : path_text(p)) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

StateFolderLock::~StateFolderLock() {
  if (fd_ >= 0) ::close(fd_);  // releases the lock
}

// Locks the folder itself through its descriptor, so no separate lock file is needed. There is no
// time limit on the wait: it ends with the lock, an error or the cancel flag, and a null flag
// means it cannot be cancelled. Call it once per object, since fd_ holds a single descriptor.
Status StateFolderLock::take(const fs::path& state_dir, const std::atomic<bool>* cancel) {
  std::error_code ec;
  fs::create_directories(state_dir, ec);
  if (ec) return fail(os_error_text(ec));
  // O_CLOEXEC matters here: a flock lock lasts while any copy of the descriptor is open, so a
  // started program that inherited it could keep the lock after this object has gone.
  fd_ = ::open(state_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return fail(os_error_text(errno));
  for (;;) {
    // A blocking flock could not watch the cancel flag, hence the non-blocking attempt repeated
    // every 50 ms.
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return {};
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return fail(os_error_text(errno));
    if (cancel && *cancel) return fail("ended with the program");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    // Each byte gives two lower-case digits, high half first: 0xaf becomes "af". The result is
    // compared as plain text, so the manifest's checksum has to be lower case too.
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

Result<Release> embedded_release() {
  auto node = kel::json::parse(kWorkflowReleaseManifest);
  if (!node) return fail(node.error());
  Release release;
  // The handlers write straight into release through their captured reference. It is returned only
  // after the whole record has been read without an error.
  const kel::json::Field fields[] = {
      {"package", false, [&](const kel::json::Node& n) -> Status { auto t = kel::json::as_text(n); if (!t) return fail(t.error()); release.package = *t; return {}; }},
      {"version", false, [&](const kel::json::Node& n) -> Status { auto t = kel::json::as_text(n); if (!t) return fail(t.error()); release.version = *t; return {}; }},
      {"file", false, [&](const kel::json::Node& n) -> Status { auto t = kel::json::as_text(n); if (!t) return fail(t.error()); release.file = *t; return {}; }},
      {"sha256", false, [&](const kel::json::Node& n) -> Status { auto t = kel::json::as_text(n); if (!t) return fail(t.error()); release.sha256 = *t; return {}; }},
  };
  if (auto read = kel::json::read_record(*node, fields, "struct Release"); !read) return fail(read.error());
  return release;
}

Result<kel::json::Node> read_json_file(const fs::path& path) {
  auto bytes = kel::read_file(path);
  if (!bytes) return fail(bytes.error());
  auto node = kel::json::parse(*bytes);
  if (!node) return fail("Cannot read workflow update metadata");
  return node;
}

// Returns the direct subfolders in the order the system lists them. A folder that does not exist
// counts as empty, since a workspace may not have been created yet, while other failures are
// reported.
Result<std::vector<fs::path>> list_workflow_dirs(const fs::path& folder) {
  std::vector<fs::path> out;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    if (errno == ENOENT) return out;
    return fail(os_error_text(errno));
  }
  // Closes the directory on the early error returns as well as at the end.
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{dir};
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // has to be cleared before the call.
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) return fail(os_error_text(errno));
      break;
    }
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    fs::path full = folder / entry->d_name;
    struct stat st;
    // lstat describes the link itself, where stat would describe its target and hide that there is
    // a link. A link fails the whole listing, because leaving it out could overlook a running
    // workflow behind it.
    if (::lstat(full.c_str(), &st) != 0) return fail(os_error_text(errno));
    if (S_ISLNK(st.st_mode)) return fail("Linked workflow directories cannot be checked for updates");
    if (S_ISDIR(st.st_mode)) out.push_back(std::move(full));
  }
  return out;
}

// Succeeds only if no run in a known workspace is active. Runs are looked for at
// workspace/item/versions/version/run_local_*, and the state is read from the manifest there. An
// active run is reported with exactly kWorkflowBusy, which the installer tells apart from real
// failures, so that text must not be extended here.
Status check_workflow_update_busy(const fs::path& state_dir) {
  std::vector<fs::path> workspaces = {state_dir / "harness/kelvanto/local-video"};
  const fs::path patch = state_dir / kProfile / "cordis.patch.yml";
  auto text = kel::read_file(patch);
  if (!text) {
    std::error_code ec;
    auto type = fs::status(patch, ec).type();
    // A missing file or folder means no further workspace; any other failure is reported.
    if (type != fs::file_type::not_found) return fail(text.error());
  } else {
    YAML::Node root;
    if (!read_yaml_shape(*text)) return fail("Cannot check workflow configuration before updating");
    try {
      // All documents are loaded just to count them: settings in a second one would otherwise go
      // unnoticed. An empty text leaves root null, which adds no workspace.
      auto docs = YAML::LoadAll(*text);
      if (!docs.empty()) root = docs.front();
      if (docs.size() > 1) return fail("Cannot check workflow configuration before updating");
    } catch (const std::exception&) {
      return fail("Cannot check workflow configuration before updating");
    }
    if (root.IsSequence()) {
      for (const auto& entry : root) {
        if (!entry.IsMap()) continue;
        // An absent or non-text id gives an empty optional, which differs from the name and is
        // passed over.
        if (yaml_text(entry["id"]) != "kelvanto-local-video") continue;
        auto config = entry["config"];
        if (!config.IsDefined() || !config.IsMap()) continue;
        // A workspace that is not text (a number, a boolean, null) names no folder: skipped.
        auto workspace = yaml_text(config["workspace"]);
        if (!workspace || workspace->empty()) continue;
        fs::path ws(*workspace);
        // A relative path would depend on the current directory, and the check could then look in
        // the wrong place and find nothing running.
        if (!ws.is_absolute()) return fail("Local video workspace must be absolute");
        workspaces.push_back(ws);
      }
    }
  }
  for (const auto& ws : workspaces) {
    auto items = list_workflow_dirs(ws);
    if (!items) return fail(items.error());
    for (const auto& item : *items) {
      auto versions = list_workflow_dirs(item / "versions");
      if (!versions) return fail(versions.error());
      for (const auto& version : *versions) {
        auto runs = list_workflow_dirs(version);
        if (!runs) return fail(runs.error());
        for (const auto& run : *runs) {
          if (utf8_lossy(run.filename().native()).rfind("run_local_", 0) != 0) continue;
          auto manifest = read_json_file(run / "manifest.json");
          if (!manifest) return fail(manifest.error());
          const auto* status = member(&*manifest, "status");
          // A missing status or one that is not text becomes an empty string, which matches no
          // known state and ends in the error below. Unknown states thus block the update and are
          // not taken for finished ones.
          const std::string state = status && status->kind == kel::json::Kind::String ? status->text : std::string();
          if (state == "queued" || state == "paused" || state == "running") return fail(std::string(kWorkflowBusy));
          if (state == "completed" || state == "failed" || state == "cancelled" || state == "waiting_approval") continue;
          return fail("Unknown workflow state; update installation deferred");
        }
      }
    }
  }
  return {};
}

Status write_file_atomically(const fs::path& target, std::string_view bytes) {
  if (target.parent_path().empty()) return fail("Missing workflow directory");
  auto written = write_file_atomic_steps(target, bytes);
  if (written) return {};
  const auto& e = written.error();
  // Preparing and writing are the steps whose message names the temporary file. The other texts
  // stand without a path.
  switch (e.step) {
    case AtomicStep::Prepare:
    case AtomicStep::Write: return fail(e.text + " at path " + escaped_quoted(e.temp));
    case AtomicStep::Flush: return fail(e.text);
    case AtomicStep::Persist: return fail("failed to persist temporary file: " + e.text);
  }
  return fail(e.text);
}

// Polls until the process ends, the limit passes or cancel is set. The status is asked for first
// in each round, so a process that has already ended gives its status even if the time is up.
Result<platform::ExitStatus> wait_with_limit(platform::Process& process, std::chrono::milliseconds limit,
                                             const std::atomic<bool>* cancel) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The pause doubles from 5 ms through 10, 20 and 40 and then stays at 50, so short runs are
  // noticed quickly and long ones cost little.
  auto step = std::chrono::milliseconds(5);
  for (;;) {
    auto status = process.try_wait();
    if (!status) return fail(status.error());
    if (*status) return **status;
    const bool cancelled = cancel && *cancel;
    if (cancelled || std::chrono::steady_clock::now() >= deadline) {
      (void)process.signal_tree(SIGKILL);
      // Gives the killed process up to 200 times 5 ms, about one second, to be collected. The call
      // then fails whatever the outcome.
      for (int i = 0; i < 200; ++i) {
        auto after = process.try_wait();
        if (!after || *after) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (cancelled) return fail("ended with the program");
      return fail("did not finish within " + std::to_string(limit.count() / 1000) + " s");
    }
    std::this_thread::sleep_for(step);
    step = std::min(step * 2, std::chrono::milliseconds(50));
  }
}

Status add_bundled_workflow_plugin(const fs::path& server_path, const fs::path& state_dir, const fs::path& staged,
                                   platform::ProcessLauncher& launcher, const std::atomic<bool>* cancel) {
  // Starts from the inherited environment and sets the state variables last, so that they replace
  // inherited values of the same name.
  Environment env = Environment::inherited();
  bundled_tool_env(env, server_path);
  isolate_proxy_env(env);
  env.set("KELVANTO_STATE_DIR", state_dir.string());
  env.set("QVM_HOME", (state_dir / "harness").string());
  env.set("KELVANTO_PROFILE_CHECK", "1");
  platform::ProcessSpec spec;
  spec.program = server_path;
  spec.args = {"plugin", "--profile", "kelvanto", "add", "--ignore-scripts", "--workspace-root", "--save-exact",
               staged.string()};
  spec.env = env.entries();
  // Killed with the program, however it ends, with all it started, as the service is: one left
  // behind would write the profile beside the next start's.
  spec.die_with_parent = true;
  auto child = launcher.spawn(spec);
  if (!child) return fail("Cannot install bundled workflow: " + child.error().text);
  auto status = wait_with_limit(**child, kPluginManagerLimit, cancel);
  // A timeout, a cancelled wait and a non-zero exit all end in the same message. Only a failure to
  // start keeps its own text.
  if (!status || !status->success()) return fail(std::string(kBundledWorkflowInstallFailed));
  return {};
}

// Judges the install by the files on disk, not by the command's exit code. The profile must depend
// on the staged package and list it as a bundle, and the installed package must carry the expected
// name and version. An unreadable file counts as not installed.
bool verify_workflow_activation(const fs::path& profile, const Release& release, const fs::path& staged) {
  auto manifest = read_json_file(profile / "package.json");
  if (!manifest) return false;
  auto installed = read_json_file(profile / "node_modules" / fs::path(release.package) / "package.json");
  if (!installed) return false;
  const auto* dependency = member(member(&*manifest, "dependencies"), release.package);
  if (!dependency || dependency->kind != kel::json::Kind::String) return false;
  // The staged name contains the checksum, so a rebuilt package with an unchanged version number
  // still differs here and is installed again.
  if (slashes(dependency->text) != "file:" + slashes(staged.string())) return false;
  const auto* bundles = member(member(member(&*manifest, "qvm"), "profile"), "bundles");
  if (!bundles || bundles->kind != kel::json::Kind::Array) return false;
  bool listed = false;
  for (const auto& item : bundles->items) listed = listed || text_is(&item, release.package);
  if (!listed) return false;
  return text_is(member(&*installed, "name"), release.package) && text_is(member(&*installed, "version"), release.version);
}

Status install_bundled_workflows(const fs::path& server_path, const fs::path& state_dir,
                                 platform::ProcessLauncher& launcher, const std::atomic<bool>* cancel) {
  // The first start installs on a thread of its own; a restart meanwhile waits for it and then
  // finds the package installed. Another program on the same state folder waits too.
  static std::mutex one_at_a_time;
  // Waiting here does not look at cancel: a second caller goes on when the first one returns.
  std::lock_guard<std::mutex> hold(one_at_a_time);
  auto release = embedded_release();
  if (!release) return fail(release.error());
  // A bare name is started through PATH, so its package lies beside the program found there.
  fs::path program = server_path;
  if (program.has_filename() && program == program.filename()) {
    auto found = platform::find_on_path(program.native());
    if (!found) return fail(std::string(kServiceExecutableMissing));
    program = std::move(*found);
  }
  const fs::path folder = program.parent_path();
  if (folder.empty()) return fail("Missing desktop sidecar directory");
  // The package is held in memory, so the bytes checked against the hash are the very ones written
  // to the staged copy later.
  auto package = kel::read_file(folder / "workflows" / release->file);
  if (!package) return fail("Bundled workflow package is missing; reinstall the desktop update");
  if (sha256_hex(*package) != release->sha256)
    return fail("Bundled workflow checksum failed; reinstall the desktop update");

  const fs::path packages = state_dir / "workflow-packages";
  const fs::path staged = packages / (release->sha256 + ".tgz");
  const fs::path profile = state_dir / kProfile;
  const fs::path record_path = profile / "installed.json";

  // Needs three things to agree: the record's hash, the staged copy's actual hash and the profile.
  // A copy that was deleted or altered therefore leads to a new install even though the record is
  // still there. Without a matching record the copy is not read.
  const auto installed_already = [&] {
    auto record = read_json_file(record_path);
    const bool recorded = record && text_is(member(&*record, "sha256"), release->sha256);
    auto copy = recorded ? kel::read_file(staged) : Result<std::string>(fail(""));
    return copy && sha256_hex(*copy) == release->sha256 && verify_workflow_activation(profile, *release, staged);
  };
  // Asked before locking, so a normal start with everything in place does not wait for another
  // program.
  if (installed_already()) return {};
  // Held until the function returns, which covers the busy check, the plugin command and the final
  // record.
  StateFolderLock folder_lock;
  if (auto locked = folder_lock.take(state_dir, cancel); !locked) return locked;
  // Another program may have installed it while this one waited.
  if (installed_already()) return {};

  if (auto busy = check_workflow_update_busy(state_dir); !busy) {
    // Counts as success, with nothing staged or recorded, so the next start finds the install
    // still to be done.
    if (busy.error() == kWorkflowBusy) return {};  // put off to the next start
    return busy;
  }
  std::error_code ec;
  fs::create_directories(packages, ec);
  if (ec) return fail(os_error_text(ec));
  if (auto written = write_file_atomically(staged, *package); !written) return written;
  if (auto added = add_bundled_workflow_plugin(program, state_dir, staged, launcher, cancel); !added) return added;
  if (!verify_workflow_activation(profile, *release, staged))
    return fail("Workflow installation did not activate the bundled version");
  // Written only after the check above has passed. If an earlier step fails, no record with this
  // hash is added, and the next start tries again.
  kel::json::Json installed = kel::json::Json::object();
  installed["package"] = release->package;
  installed["sha256"] = release->sha256;
  installed["version"] = release->version;
  return write_file_atomically(record_path, kel::json::compact(installed));
}

}  // namespace kel::service
