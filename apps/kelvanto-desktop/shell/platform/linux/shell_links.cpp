#include "kelvanto/platform/shell_links.hpp"

#include <fcntl.h>
#include <glib.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>

#include "kelvanto/core/atomic_write.hpp"
#include "kelvanto/core/fs.hpp"

namespace kel::platform {

namespace {

constexpr const char* kGroup = "Desktop Entry";

std::string take_error(GError* error, std::string_view fallback) {
  std::string text = error && error->message ? error->message : std::string(fallback);
  if (error) g_error_free(error);
  return text;
}

struct KeyFile {
  GKeyFile* file = g_key_file_new();
  ~KeyFile() { g_key_file_free(file); }
};

Status load(KeyFile& kf, const std::filesystem::path& link) {
  GError* error = nullptr;
  if (!g_key_file_load_from_file(kf.file, link.c_str(),
                                 GKeyFileFlags(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS), &error))
    return fail(take_error(error, "cannot read the desktop entry"));
  if (!g_key_file_has_group(kf.file, kGroup)) return fail("the file is not a desktop entry");
  return {};
}

Status store(KeyFile& kf, const std::filesystem::path& link) {
  gsize length = 0;
  gchar* data = g_key_file_to_data(kf.file, &length, nullptr);
  auto written = kel::write_file_atomic(link, std::string_view(data, length));
  g_free(data);
  return written;
}

bool is_field_code(std::string_view arg) {
  return arg.size() == 2 && arg[0] == '%' && std::string_view("fFuUdDnNickvm").find(arg[1]) != std::string_view::npos;
}

// Where the entry's own names wait while a brand's name is shown.
constexpr const char* kSavedName = "X-Kelvanto-Original-Name";

// Calls `each` with every key of the group that is `base` or one of its translations "base[xx]".
template <typename F>
void for_each_name(KeyFile& kf, std::string_view base, F&& each) {
  gsize count = 0;
  gchar** keys = g_key_file_get_keys(kf.file, kGroup, &count, nullptr);
  if (!keys) return;
  for (gsize i = 0; i < count; ++i) {
    std::string_view key = keys[i];
    if (key == base || (key.starts_with(base) && key.size() > base.size() + 1 && key[base.size()] == '[' &&
                        key.back() == ']'))
      each(std::string(key), key.substr(base.size()));
  }
  g_strfreev(keys);
}

void remove_names(KeyFile& kf, std::string_view base) {
  for_each_name(kf, base, [&](const std::string& key, std::string_view) {
    g_key_file_remove_key(kf.file, kGroup, key.c_str(), nullptr);
  });
}

// Copies the raw values, so escapes and translations stay as the entry had them.
void copy_names(KeyFile& kf, std::string_view from, std::string_view to) {
  for_each_name(kf, from, [&](const std::string& key, std::string_view locale) {
    if (gchar* value = g_key_file_get_value(kf.file, kGroup, key.c_str(), nullptr)) {
      g_key_file_set_value(kf.file, kGroup, (std::string(to) + std::string(locale)).c_str(), value);
      g_free(value);
    }
  });
}

// The index of the program an Exec line starts: past `env`, its options and its NAME=VALUE
// assignments, as the launcher would run it. argc when `env` starts nothing we can follow.
gint program_index(gchar** argv, gint argc) {
  if (argc == 0 || std::filesystem::path(argv[0]).filename() != "env") return 0;
  gint i = 1;
  for (; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--") return i + 1;
    if (arg == "-u" || arg == "--unset" || arg == "-C" || arg == "--chdir") {
      ++i;
      continue;
    }
    if (arg == "-S" || arg.starts_with("--split-string")) return argc;  // a command line in one argument
    if (arg.starts_with("-") || arg.find('=') != std::string_view::npos) continue;
    return i;
  }
  return argc;
}

// A bare program name is looked up in PATH, as the desktop does when it starts the entry; a
// name not found stays as written (and so matches nothing).
std::filesystem::path resolve_program(const char* program) {
  if (std::strchr(program, '/')) return program;
  gchar* found = g_find_program_in_path(program);
  if (!found) return program;
  std::filesystem::path path = found;
  g_free(found);
  return path;
}

std::filesystem::path home() {
  const char* h = std::getenv("HOME");
  return h ? h : "";
}

std::filesystem::path env_folder(const char* name, const std::filesystem::path& fallback) {
  const char* v = std::getenv(name);
  return v && *v && v[0] == '/' ? std::filesystem::path(v) : fallback;
}

// XDG_DESKTOP_DIR of user-dirs.dirs: "$HOME/..." or an absolute path in double quotes.
std::filesystem::path desktop_folder() {
  const auto config = env_folder("XDG_CONFIG_HOME", home() / ".config");
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    constexpr std::string_view kKey = "XDG_DESKTOP_DIR=\"";
    if (!line.starts_with(kKey) || line.back() != '"') continue;
    std::string value = line.substr(kKey.size(), line.size() - kKey.size() - 1);
    if (value.starts_with("$HOME")) return home() / std::filesystem::path(value.substr(5)).relative_path();
    if (value.starts_with("/")) return value;
  }
  return home() / "Desktop";
}

}  // namespace

Result<ShellLinkInfo> read_shell_link(const std::filesystem::path& link) {
  KeyFile kf;
  if (auto r = load(kf, link); !r) return tl::unexpected(r.error());
  ShellLinkInfo info;
  GError* error = nullptr;
  gchar* exec = g_key_file_get_string(kf.file, kGroup, "Exec", &error);
  if (!exec) return fail(take_error(error, "the desktop entry has no Exec line"));
  gchar** argv = nullptr;
  gint argc = 0;
  gboolean parsed = g_shell_parse_argv(exec, &argc, &argv, &error);
  g_free(exec);
  if (!parsed) return fail(take_error(error, "the Exec line cannot be read"));
  // `env` alone, or with options not followed here, is itself the program: it is not ours.
  gint program = program_index(argv, argc);
  if (program >= argc) program = 0;
  info.target = resolve_program(argv[program]);
  for (gint i = program + 1; i < argc; ++i) {
    if (is_field_code(argv[i])) continue;
    if (!info.arguments.empty()) info.arguments += ' ';
    info.arguments += argv[i];
  }
  g_strfreev(argv);
  if (gchar* icon = g_key_file_get_string(kf.file, kGroup, "Icon", nullptr)) {
    info.icon_location = icon;
    g_free(icon);
  }
  return info;
}

Status set_link_icon(const std::filesystem::path& link, const std::filesystem::path& icon) {
  KeyFile kf;
  if (auto r = load(kf, link); !r) return r;
  g_key_file_set_string(kf.file, kGroup, "Icon", icon.c_str());
  return store(kf, link);
}

Status rename_link(const std::filesystem::path& from, const std::filesystem::path& to, std::string_view shown_name,
                   bool restores_original) {
  // Never over a file that appeared since the caller looked.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
    return fail(kel::os_error_text(errno));
  // What a desktop entry shows is its Name, not its file name. Its translations would keep
  // showing the old name, so they are set aside (once, so a second brand does not lose them)
  // and come back with the product's name.
  KeyFile kf;
  if (auto r = load(kf, to); !r) return r;
  const bool kept_aside = g_key_file_has_key(kf.file, kGroup, kSavedName, nullptr);
  if (restores_original && kept_aside) {
    remove_names(kf, "Name");
    copy_names(kf, kSavedName, "Name");
    remove_names(kf, kSavedName);
    return store(kf, to);
  }
  if (!restores_original && !kept_aside) copy_names(kf, "Name", kSavedName);
  remove_names(kf, "Name");
  g_key_file_set_string(kf.file, kGroup, "Name", std::string(shown_name).c_str());
  return store(kf, to);
}

void notify_link_changed(const std::filesystem::path&, const std::filesystem::path&) {}

Result<std::filesystem::path> known_folder_path(KnownFolder folder) {
  if (home().empty() && folder == KnownFolder::Desktop) return fail("HOME is not set");
  switch (folder) {
    case KnownFolder::Desktop: return desktop_folder();
    case KnownFolder::Programs: return env_folder("XDG_DATA_HOME", home() / ".local" / "share") / "applications";
  }
  return fail("unknown folder");
}

Result<std::filesystem::path> module_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(kel::os_error_text(ec));
  return path;
}

Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  if (ec) return fail(kel::os_error_text(ec));
  return canonical;
}

}  // namespace kel::platform
