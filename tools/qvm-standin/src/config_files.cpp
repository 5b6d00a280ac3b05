/*
 * Finds configuration files that exist but cannot be used and words the reason for the log.
 * find_damaged_configs walks kConfigFiles, reads what is there and passes the bytes to
 * config_fault, which picks the JSON or YAML check; an empty optional means well-formed.
 * damaged_config_line then turns one finding into one line of text.
 */
#include "config_files.hpp"

#include <system_error>

#include <yaml-cpp/yaml.h>

#include "kelvanto/core/fs.hpp"
#include "kelvanto/core/json.hpp"

namespace standin {
namespace fs = std::filesystem;

namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::optional<std::string> yaml_fault(const std::string& bytes) {
  try {
    YAML::Node root = YAML::Load(bytes);
    // "?" and "!" are yaml-cpp's marks for an untagged node; any other tag is foreign here.
    bool untagged = root.Tag().empty() || root.Tag() == "?" || root.Tag() == "!";
    // An empty document loads as null and is accepted; a list or a bare scalar is not.
    if ((root.IsMap() || root.IsNull()) && untagged) return std::nullopt;
    return std::string("the document is not a mapping");
  } catch (const YAML::Exception& e) {
    return std::string(e.what());
  }
}

std::optional<std::string> json_fault(const std::string& bytes) {
  auto parsed = kel::json::parse(bytes);
  if (!parsed) return parsed.error();
  if (parsed->kind != kel::json::Kind::Object) return std::string("the document is not an object");
  return std::nullopt;
}

}  // namespace

std::optional<std::string> config_fault(std::string_view relative_path, const std::string& bytes) {
  // Whatever does not end in .json is checked as YAML, so a new entry in another format needs a
  // branch here.
  return ends_with(relative_path, ".json") ? json_fault(bytes) : yaml_fault(bytes);
}

std::vector<DamagedConfig> find_damaged_configs(const Home& home) {
  std::vector<DamagedConfig> out;
  for (const ConfigFile& file : kConfigFiles) {
    fs::path path = home.root / fs::path(file.relative_path);
    std::error_code ec;
    if (!fs::exists(path, ec) && !ec) continue;
    auto bytes = kel::read_file(path);
    if (!bytes) {
      // &file points into kConfigFiles, which lives as long as the program; looping by value would
      // leave the pointer dangling.
      out.push_back({&file, "cannot be read: " + bytes.error()});
      continue;
    }
    if (auto fault = config_fault(file.relative_path, *bytes)) out.push_back({&file, *fault});
  }
  return out;
}

std::string damaged_config_line(const DamagedConfig& damaged) {
  std::string line = "Error [";
  line += damaged.file->marker;
  line += "]: cannot load ";
  line += damaged.file->relative_path;
  line += ": ";
  line += damaged.reason;
  // The reason comes from a parser; keep the marker line a single line whatever it says.
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return line;
}

}  // namespace qvm
