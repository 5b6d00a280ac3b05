#include "kelvanto/platform/path_rule.hpp"

namespace kel::platform {

namespace {

bool is_sep(char c, bool verbatim) { return c == '\\' || (!verbatim && c == '/'); }

bool is_drive(std::string_view p) {
  return p.size() >= 2 && ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z')) && p[1] == ':';
}

// "\\" and "?\" compared with either separator, as Windows path parsing does for prefixes.
bool starts_with_seps(std::string_view p, std::string_view pattern) {
  if (p.size() < pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\' ? !is_sep(p[i], false) : p[i] != pattern[i]) return false;
  }
  return true;
}

std::string_view next_component(std::string_view p, bool verbatim, std::string_view* rest) {
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (is_sep(p[i], verbatim)) {
      *rest = p.substr(i + 1);
      return p.substr(0, i);
    }
  }
  *rest = {};
  return p;
}

}  // namespace

bool is_windows_absolute(std::string_view p) {
  if (starts_with_seps(p, "\\\\")) {
    std::string_view after = p.substr(2);
    // Verbatim prefixes ("\\?\") mean what they say only with backslashes.
    if (after.size() >= 2 && after[0] == '?' && after[1] == '\\' && p[0] == '\\' && p[1] == '\\') return true;
    if (starts_with_seps(after, ".\\")) return true;  // device namespace: an implicit root
    std::string_view rest;
    std::string_view server = next_component(after, false, &rest);
    std::string_view share = next_component(rest, false, &rest);
    return !server.empty() && !share.empty();  // a UNC share has an implicit root
  }
  // A drive letter needs its own root: "C:" and "C:x" are relative to that drive's folder.
  return is_drive(p) && p.size() >= 3 && is_sep(p[2], false);
}

bool is_posix_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

}  // namespace kel::platform
