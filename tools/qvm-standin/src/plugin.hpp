#pragma once
// The plugin manager: `qvm plugin ...`. The profile's plugins are kept in its manifest,
// QVM_HOME/profiles/<profile>/package.json ("dependencies", and "qvm" -> "profile" ->
// "bundles" for local package archives). Nothing is downloaded: a registry package is only
// recorded, a local archive has its package.json installed below node_modules.
// Exit 0 when the change was made; 1 with one line on standard error when it was refused.
#include <span>
#include <string>

#include "cli.hpp"
#include "kelvanto/core/json.hpp"
#include "home.hpp"
#include "kelvanto/core/result.hpp"

namespace standin {

inline constexpr int kExitRefused = 1;

// The package.json at the top of a package archive ("package/package.json" in a packed one).
kel::Result<std::string> read_archive_manifest(const std::filesystem::path& archive);

int run_plugin(const PluginOptions& options, const Home& home);

// The community plugins the market lists, with what it knows of each.
struct MarketPlugin {
  const char* name;
  const char* description;
  const char* category;
  int downloads;
  bool network;
  const char* model_binding;
  const char* provider_configuration;
};
std::span<const MarketPlugin> market_plugins();

// The plugins the profile's manifest lists, as the inventory answers them: {name, version,
// description}, the version and description read from the installed package when there is one,
// and the facts the market knows of a plugin it lists (category, network access, model binding,
// provider configuration, deprecation); a plugin the market does not list has none of them.
kel::Result<kel::json::Json> installed_plugins(const Home& home, const std::string& profile);

}  // namespace qvm
