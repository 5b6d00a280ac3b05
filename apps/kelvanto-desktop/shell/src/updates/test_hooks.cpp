#include "updates/test_hooks.hpp"

#include <cstdio>
#include <cstdlib>

namespace kel::updates {

namespace {

std::optional<std::string> hook(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  // Said once per start, so a run with a replaced update source is never mistaken for a normal one.
  std::fprintf(stderr, "Kelvanto test build: %s replaces the build's update setting\n", name);
  return std::string(value);
}

}  // namespace

void apply_update_test_hooks(UpdateSettings& settings) {
  if (auto address = hook("KELVANTO_TEST_UPDATE_MANIFEST_URL")) settings.manifest_address = std::move(*address);
  if (auto key = hook("KELVANTO_TEST_UPDATE_PUBKEY")) settings.public_key = std::move(*key);
  if (auto ca = hook("KELVANTO_TEST_UPDATE_CA_FILE")) settings.ca_file = std::move(*ca);
}

}  // namespace kel::updates
