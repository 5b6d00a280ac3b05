#pragma once
// Which of the framework's own commands a page may call: the catalogs of every framework
// module and plugin, and the grant for the main page. Fixed at build time.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvanto/framework/framework.hpp"

namespace kel::manifest {

struct CommandRule {
  std::string identifier;
  std::vector<std::string> allowed;
  std::vector<std::string> denied;
};

struct PermissionCatalog {
  std::string name;
  std::vector<std::string> default_set;  // rule identifiers
  std::vector<CommandRule> rules;        // ordered by identifier
};

struct GrantEntry {
  bool local_origin = true;                 // only pages of the application's own origin
  std::vector<std::string> webview_labels;  // whole-label patterns
  std::vector<std::string> window_labels;
};

class PermissionAuthority {
 public:
  PermissionAuthority();
  const std::vector<PermissionCatalog>& catalogs() const { return catalogs_; }
  // Wire names ("plugin:window|show") of the granted commands, sorted.
  const std::vector<std::string>& granted() const { return granted_; }
  // Whether the framework may run `command` for this caller.
  bool admit(std::string_view command, const fw::Caller& caller) const;

 private:
  std::vector<PermissionCatalog> catalogs_;
  std::vector<std::string> granted_;
  GrantEntry entry_;
};

const PermissionAuthority& permission_authority();

}  // namespace kel::manifest
