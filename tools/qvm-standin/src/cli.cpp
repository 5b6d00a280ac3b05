/*
 * Turns argument lists into ServeOptions or PluginOptions, starting from the struct defaults and
 * stopping at the first error. Both parsers walk the list with one index: is_option recognises an
 * option, then option_value fetches its value and moves the index when that value is a separate
 * argument. Profile names and ports are checked before they are stored, and a repeated option
 * overrides the earlier one.
 */
#include "cli.hpp"

#include <charconv>

namespace standin {
namespace {

// "--name value" or "--name=value"; advances `i` past what it consumed.
kel::Result<std::string> option_value(const std::vector<std::string>& args, std::size_t& i,
                                      std::string_view name) {
  const std::string& arg = args[i];
  // Callers have already matched name with is_option. --port= gives an empty value here, which
  // parse_port then refuses.
  if (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 &&
      arg[name.size()] == '=') {
    return arg.substr(name.size() + 1);
  }
  if (i + 1 >= args.size()) return kel::fail("option " + std::string(name) + " needs a value");
  // Leaves i on the value itself; the caller's loop increment then steps past it.
  return args[++i];
}

// Demanding = right after the name keeps --portable from passing as --port.
bool is_option(const std::string& arg, std::string_view name) {
  return arg == name || (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 &&
                         arg[name.size()] == '=');
}

kel::Result<std::uint16_t> parse_port(const std::string& text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // end must reach the end of the text, so 80x fails, and 080 falls to the leading-zero test. The
  // range is checked while value is still wide: 65536 cast to 16 bits would be 0.
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535 ||
      (text.size() > 1 && text[0] == '0')) {
    return kel::fail("--port must be a number from 1 to 65535, got \"" + text + "\"");
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

bool valid_profile_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    // - and _ are refused in first place, and dots and slashes anywhere, so the name stays a
    // single folder name: a-1 passes, -a and ../a do not.
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (i > 0 && (c == '-' || c == '_'));
    if (!ok) return false;
  }
  return true;
}

kel::Result<ServeOptions> parse_serve_args(const std::vector<std::string>& args) {
  ServeOptions out;
  bool have_port = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (is_option(arg, "--profile")) {
      auto v = option_value(args, i, "--profile");
      if (!v) return kel::fail(v.error());
      if (!valid_profile_name(*v)) return kel::fail("invalid profile name \"" + *v + "\"");
      out.profile = *v;
    } else if (is_option(arg, "--host")) {
      auto v = option_value(args, i, "--host");
      if (!v) return kel::fail(v.error());
      out.host = *v;
    } else if (is_option(arg, "--port")) {
      auto v = option_value(args, i, "--port");
      if (!v) return kel::fail(v.error());
      auto port = parse_port(*v);
      if (!port) return kel::fail(port.error());
      out.port = *port;
      have_port = true;
    } else if (arg == "--no-open") {
      out.no_open = true;
    } else if (!arg.empty() && arg[0] == '-') {
      return kel::fail("unknown option \"" + arg + "\"");
    } else {
      return kel::fail("unexpected argument \"" + arg + "\"");
    }
  }
  if (!have_port) return kel::fail("--port is required");
  return out;
}

kel::Result<PluginOptions> parse_plugin_args(const std::vector<std::string>& args) {
  PluginOptions out;
  std::size_t i = 0;
  // Before the action, --profile is the one option allowed. With --profile p1 add x, option_value
  // moves i from 0 to 1 and the loop to 2, where add ends it.
  for (; i < args.size() && !args[i].empty() && args[i][0] == '-'; ++i) {
    if (!is_option(args[i], "--profile")) return kel::fail("unknown option \"" + args[i] + "\"");
    auto v = option_value(args, i, "--profile");
    if (!v) return kel::fail(v.error());
    if (!valid_profile_name(*v)) return kel::fail("invalid profile name \"" + *v + "\"");
    out.profile = *v;
  }
  if (i >= args.size()) return kel::fail("plugin needs an action: add, remove or list");
  const std::string& action = args[i++];
  if (action == "add") {
    out.action = PluginAction::Add;
  } else if (action == "remove") {
    out.action = PluginAction::Remove;
  } else if (action == "list") {
    out.action = PluginAction::List;
  } else {
    return kel::fail("unknown plugin action \"" + action + "\"; use add, remove or list");
  }

  std::vector<std::string> positional;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Accepted for add and remove; with list these flags fall through to the unknown option error.
    if (out.action != PluginAction::List && (arg == "--ignore-scripts" || arg == "--workspace-root")) {
      continue;  // the stand-in never runs package scripts and has one workspace
    }
    if (out.action == PluginAction::Add && arg == "--save-exact") {
      out.save_exact = true;
      continue;
    }
    if (!arg.empty() && arg[0] == '-') return kel::fail("unknown option \"" + arg + "\" for " + action);
    positional.push_back(arg);
  }
  if (out.action == PluginAction::List) {
    if (!positional.empty()) return kel::fail("plugin list takes no package");
    return out;
  }
  if (positional.size() != 1) return kel::fail("plugin " + action + " takes exactly one package");
  out.package = positional.front();
  return out;
}

}  // namespace qvm
