#pragma once
// Command lines of the service and of its plugin manager.
#include <cstdint>
#include <string>
#include <vector>

#include "kelvanto/core/result.hpp"

namespace standin {

// Exit codes shared by both commands.
inline constexpr int kExitUsage = 2;

// qvm --profile kelvanto --no-open --host 127.0.0.1 --port N
struct ServeOptions {
  std::string profile = "kelvanto";
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  bool no_open = false;
};

enum class PluginAction { Add, Remove, List };

// qvm plugin [--profile P] add [--ignore-scripts] [--workspace-root] [--save-exact] SPEC
// qvm plugin [--profile P] remove [--ignore-scripts] [--workspace-root] NAME
// qvm plugin [--profile P] list
struct PluginOptions {
  std::string profile = "kelvanto";
  PluginAction action = PluginAction::List;
  std::string package;  // empty for list
  bool save_exact = false;
};

// Both take the arguments after the program name (for the plugin form, after "plugin").
kel::Result<ServeOptions> parse_serve_args(const std::vector<std::string>& args);
kel::Result<PluginOptions> parse_plugin_args(const std::vector<std::string>& args);

// Profile names become folder names under QVM_HOME/profiles.
bool valid_profile_name(std::string_view name);

}  // namespace qvm
