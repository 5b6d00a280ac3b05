/*
 * Decides which files in the icon folder belong to a tray and whether the folder may be used at
 * all. The sweep deletes nothing until the ownership check has passed, then matches each name
 * against the tray's id.
 */
#include "tray_files.hpp"

#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace kel::fw::gtk {

namespace {

bool own_folder(const std::string& path) {
  struct stat st {};
  // lstat reports a symbolic link as a link, so one pointing at a folder fails S_ISDIR.
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

bool is_tray_icon_file(std::string_view name, const std::string& id) {
  constexpr std::string_view kExtension = ".png";
  // The length test comes first: it keeps name[id.size()] in range and demands at least one digit.
  if (name.size() <= id.size() + 1 + kExtension.size() || !name.starts_with(id) || name[id.size()] != '-' ||
      !name.ends_with(kExtension)) {
    return false;
  }
  std::string_view number = name.substr(id.size() + 1, name.size() - id.size() - 1 - kExtension.size());
  return std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool own_icon_folder(const std::string& dir) {
  // Mode 0700 applies only to folders made here; existing ones keep theirs, hence the check below.
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return false;
  gchar* parent = g_path_get_dirname(dir.c_str());
  const bool own = own_folder(dir) && own_folder(parent);
  g_free(parent);
  return own;
}

void sweep_stale_tray_icons(const std::string& dir, const std::string& id) {
  if (!own_icon_folder(dir)) return;
  GDir* folder = g_dir_open(dir.c_str(), 0, nullptr);
  if (!folder) return;
  while (const char* name = g_dir_read_name(folder)) {
    if (is_tray_icon_file(name, id)) g_unlink((dir + "/" + name).c_str());
  }
  g_dir_close(folder);
}

}  // namespace kel::fw::gtk
