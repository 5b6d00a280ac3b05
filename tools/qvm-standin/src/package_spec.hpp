#pragma once
// Package specifications the plugin manager accepts. Names become folders below the
// profile's node_modules, so they are held to the registry's naming rules: lower case,
// URL-safe characters, an optional "@scope/", no leading dot or underscore, so no path
// trick ("..", separators, absolute paths) can pass as a name.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kelvanto/core/result.hpp"

namespace standin {

struct PackageSpec {
  std::string name;   // empty for an archive until its manifest is read
  std::string range;  // the requested version or range; empty when none was given
  std::optional<std::filesystem::path> archive;  // a local package archive (.tgz)
};

bool valid_package_name(std::string_view name);

// "name", "name@1.2.3", "@scope/name@^1", "file:/abs/pkg.tgz" or "/abs/pkg.tgz".
kel::Result<PackageSpec> parse_add_spec(std::string_view text);
// A bare package name.
kel::Result<std::string> parse_remove_spec(std::string_view text);

}  // namespace qvm
