#pragma once
// Real temporary folders for the organizer's tests, and a FileOps that fails on request.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "../file_ops.hpp"
#include "kelvanto/testing/temp_dir.hpp"

namespace kel::organizer::testing {

namespace fs = std::filesystem;

inline std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Every path below `root` (relative) with the bytes of each file ("<dir>" for folders,
// "-> target" for links, "<special>" for pipes and the like, which are never opened).
inline std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    auto rel = fs::relative(entry.path(), root).string();
    if (entry.is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      out[rel] = "<dir>";
    } else if (entry.is_regular_file()) {
      out[rel] = read_bytes(entry.path());
    } else {
      out[rel] = "<special>";
    }
  }
  return out;
}

// A temporary folder holding `root` (the folder to organize) and `state` (the state
// directory, exported as KELVANTO_STATE_DIR for the test's duration).
class OrganizerFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<kel::testing::TempDir>("kel-organizer");
    base_ = fs::canonical(dir_->path());
    root_ = base_ / "root";
    state_ = base_ / "state";
    fs::create_directory(root_);
    ::setenv("KELVANTO_STATE_DIR", state_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("KELVANTO_STATE_DIR");
    std::error_code ignored;
    fs::permissions(root_, fs::perms::owner_all, ignored);
    dir_.reset();
  }
  fs::path file(const std::string& name, const std::string& bytes = "x") {
    write_bytes(root_ / name, bytes);
    return root_ / name;
  }

  std::unique_ptr<kel::testing::TempDir> dir_;
  fs::path base_;
  fs::path root_;
  fs::path state_;
};

// The real file system, except that the operation chosen by `fail_on` (counted per kind,
// from 1) answers `error` instead of running.
class FailingOps final : public FileOps {
 public:
  enum class Kind { Rename, Link, Remove, MakeFolder, RemoveFolder };
  std::function<bool(Kind, int count, const fs::path& path)> fail_on = [](Kind, int, const fs::path&) {
    return false;
  };
  std::error_code error = std::make_error_code(std::errc::permission_denied);
  // Pretend the file system has no rename-without-replace (as some network mounts).
  bool no_rename = false;

  std::error_code rename_no_replace(const Place& from, const Place& to) override {
    if (no_rename) return std::make_error_code(std::errc::invalid_argument);
    if (fail_on(Kind::Rename, ++renames, *from.path)) return error;
    return system_file_ops().rename_no_replace(from, to);
  }
  std::error_code link(const Place& from, const Place& to) override {
    if (fail_on(Kind::Link, ++links, *from.path)) return error;
    return system_file_ops().link(from, to);
  }
  std::error_code remove_file(const Place& place) override {
    if (fail_on(Kind::Remove, ++removes, *place.path)) return error;
    return system_file_ops().remove_file(place);
  }
  std::error_code make_folder(const Place& place) override {
    if (fail_on(Kind::MakeFolder, ++folders, *place.path)) return error;
    return system_file_ops().make_folder(place);
  }
  std::error_code remove_empty_folder(const Place& place) override {
    if (fail_on(Kind::RemoveFolder, ++removed_folders, *place.path)) return error;
    return system_file_ops().remove_empty_folder(place);
  }

  int renames = 0, links = 0, removes = 0, folders = 0, removed_folders = 0;
};

}  // namespace kel::organizer::testing
