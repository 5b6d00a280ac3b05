#pragma once
// The service's files below QVM_HOME.
#include <filesystem>
#include <string_view>

#include "kelvanto/core/result.hpp"

namespace standin {

struct Home {
  std::filesystem::path root;

  std::filesystem::path settings() const { return root / "settings.yaml"; }
  std::filesystem::path credentials() const { return root / ".credentials.yaml"; }
  std::filesystem::path product_state() const { return root / "kelvanto" / "product-state.json"; }
  // The signed-in enterprise's brand policy, read afresh for every account status.
  std::filesystem::path enterprise_brand() const { return root / "kelvanto" / "enterprise-brand.json"; }
  // Tests drop this file to make the service misbehave on purpose (behaviour.hpp).
  std::filesystem::path behaviour() const { return root / "standin-behaviour.json"; }
  // Local video runs: <item>/versions/<version>/run_local_<id>/manifest.json below it.
  std::filesystem::path local_video() const { return root / "kelvanto" / "local-video"; }
  // Original documents: <kind>/<document id>/<file name>.
  std::filesystem::path knowledge() const { return root / "knowledge"; }
  // Generated artifacts, one description per artifact id, and the contract portal entry.
  std::filesystem::path artifacts() const { return root / "artifacts"; }
  std::filesystem::path legal_entry() const { return root / "kelvanto" / "legal-entry.json"; }
  // What the desktop posted to the marketing route, one JSON line per post, for tests.
  std::filesystem::path marketing_received() const { return root / "kelvanto" / "marketing-received.jsonl"; }
  // The folder a new task works in unless the page picks another.
  std::filesystem::path workspace() const { return root / "workspace"; }
  // The scheduled automations, {"tasks": [...]}; tests and developers write it, none means no automations.
  std::filesystem::path automations() const { return root / "kelvanto" / "automations.json"; }
  std::filesystem::path profile(std::string_view name) const { return root / "profiles" / name; }
};

// QVM_HOME from the environment, created when missing. It must be set and absolute, so
// the service never scatters files relative to whatever folder it was started in.
kel::Result<Home> home_from_environment();

// Writes the default configuration files that are missing and the workspace folder, the way
// a fresh home (or one whose damaged files were moved aside) is set up.
kel::Status prepare_home(const Home& home);

}  // namespace qvm
