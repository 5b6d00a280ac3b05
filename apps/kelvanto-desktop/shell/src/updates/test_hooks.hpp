#pragma once
// Test builds only (KELVANTO_TEST_HOOKS): the end-to-end tests run the real program against an
// update server, a signing key and a certificate authority they make themselves, which the
// build-time settings cannot name. This file is not compiled into a release.
#include "updates/release_check.hpp"

namespace kel::updates {

// Each of these, when set and not empty, replaces the build's value:
//   KELVANTO_TEST_UPDATE_MANIFEST_URL  the stable channel's latest.json
//   KELVANTO_TEST_UPDATE_PUBKEY        the signing key (base64 of the minisign public key file)
//   KELVANTO_TEST_UPDATE_CA_FILE       a PEM file of the authority the server's certificate is from
void apply_update_test_hooks(UpdateSettings& settings);

}  // namespace kel::updates
