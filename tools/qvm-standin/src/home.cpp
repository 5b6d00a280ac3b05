/*
 * Finds the service's home folder and fills it with what a first start needs. The root comes from
 * the environment and is created if missing; preparation then adds default files and folders under
 * it. Existing files keep their content, so preparing the same home again is harmless to settings,
 * and the first failure stops the work and is returned as text.
 */
#include "home.hpp"

#include <cstdlib>
#include <system_error>

#include "kelvanto/core/fs.hpp"

namespace standin {
namespace fs = std::filesystem;

namespace {

kel::Status create_folder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return kel::fail("cannot create " + dir.string() + ": " + kel::os_error_text(ec));
  return kel::ok();
}

kel::Status write_default(const fs::path& file, std::string_view bytes) {
  std::error_code ec;
  // symlink_status looks at the link itself, so even a dangling link counts as present and is not
  // replaced.
  if (fs::exists(fs::symlink_status(file, ec))) return kel::ok();
  if (auto made = create_folder(file.parent_path()); !made) return made;
  if (auto written = kel::write_file_atomic(file, bytes); !written) {
    return kel::fail("cannot write " + file.string() + ": " + written.error());
  }
  return kel::ok();
}

}  // namespace

kel::Result<Home> home_from_environment() {
  const char* value = std::getenv("QVM_HOME");
  // An empty value is treated like an unset one.
  if (value == nullptr || *value == '\0') return kel::fail("QVM_HOME is not set");
  fs::path root(value);
  if (!root.is_absolute()) return kel::fail("QVM_HOME must be an absolute path");
  if (auto made = create_folder(root); !made) return kel::fail(made.error());
  return Home{root};
}

kel::Status prepare_home(const Home& home) {
  if (auto s = write_default(home.settings(), "# Settings of the development service.\nprofile: kelvanto\n"); !s) {
    return s;
  }
  if (auto s = write_default(home.credentials(), "{}\n"); !s) return s;
  // Credentials are private to the user; a failure to tighten them is not fatal here.
  std::error_code ec;
  // Runs on each preparation, also for a file that already existed, and replace drops every other
  // permission bit.
  fs::permissions(home.credentials(), fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace, ec);
  if (auto s = write_default(home.product_state(), "{\n  \"schema_version\": 1\n}\n"); !s) return s;
  if (auto made = create_folder(home.workspace()); !made) return made;
  return create_folder(home.local_video());
}

}  // namespace qvm
