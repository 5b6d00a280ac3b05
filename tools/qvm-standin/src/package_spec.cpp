/*
 * Turns the package argument of the plugin commands into a checked specification. Text that starts
 * with "file:" or a slash is taken as a local archive; the rest is split into a registry name and
 * an optional version. Names and versions are matched against lists of permitted characters, and
 * removal accepts a bare name only.
 */
#include "package_spec.hpp"

namespace standin {
namespace {

bool name_part_ok(std::string_view part) {
  if (part.empty() || part[0] == '.' || part[0] == '_') return false;
  for (char c : part) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_' || c == '~';
    if (!ok) return false;
  }
  return true;
}

// Spaces are not permitted, so ">=1.2.3" passes but ">=1 <2" does not.
bool range_ok(std::string_view range) {
  if (range.empty() || range.size() > 128) return false;
  for (char c : range) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '+' || c == '^' || c == '~' || c == '<' || c == '>' ||
              c == '=' || c == '*' || c == '|' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The path is tested without its "file:" prefix, while the message quotes the argument as typed.
kel::Result<PackageSpec> archive_spec(std::string_view path_text, std::string_view original) {
  std::filesystem::path path{std::string(path_text)};
  if (!path.is_absolute() || !(ends_with(path_text, ".tgz") || ends_with(path_text, ".tar.gz"))) {
    return kel::fail("package archive must be an absolute path to a .tgz file: " + std::string(original));
  }
  PackageSpec spec;
  spec.archive = path;
  return spec;
}

}  // namespace

bool valid_package_name(std::string_view name) {
  if (name.empty() || name.size() > 214) return false;
  if (name[0] == '@') {
    auto slash = name.find('/');
    if (slash == std::string_view::npos) return false;
    // Splits at the first slash. A second slash lands in the name part and is refused there, as is
    // an empty scope such as "@/name".
    return name_part_ok(name.substr(1, slash - 1)) && name_part_ok(name.substr(slash + 1));
  }
  return name_part_ok(name);
}

kel::Result<PackageSpec> parse_add_spec(std::string_view text) {
  if (text.rfind("file:", 0) == 0) return archive_spec(text.substr(5), text);
  if (!text.empty() && text[0] == '/') return archive_spec(text, text);

  std::size_t at = text.find('@', text.empty() || text[0] != '@' ? 0 : 1);
  PackageSpec spec;
  spec.name = std::string(text.substr(0, at));
  if (!valid_package_name(spec.name)) {
    return kel::fail("invalid package name \"" + std::string(text) +
                     "\": use a registry name such as @scope/name@1.2.3 or a local .tgz archive");
  }
  if (at != std::string_view::npos) {
    spec.range = std::string(text.substr(at + 1));
    // "name@" leaves an empty range and fails here; leaving out the @ altogether is how to ask for
    // no particular version.
    if (!range_ok(spec.range)) return kel::fail("invalid version \"" + spec.range + "\" for " + spec.name);
  }
  return spec;
}

kel::Result<std::string> parse_remove_spec(std::string_view text) {
  // A version is refused, because @ is not permitted inside a name part.
  if (!valid_package_name(text)) return kel::fail("invalid package name \"" + std::string(text) + "\"");
  return std::string(text);
}

}  // namespace qvm
