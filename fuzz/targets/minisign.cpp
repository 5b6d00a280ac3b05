// minisign public-key and signature files as the release manifest and the configuration
// carry them: each text parses or fails, and verifying with what parses never faults.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "kelvanto/updater/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  std::string key_text = in.ConsumeRandomLengthString();
  std::string signature_text = in.ConsumeRandomLengthString();
  std::vector<std::uint8_t> message = in.ConsumeRemainingBytes<std::uint8_t>();
  auto key = kel::updater::parse_minisign_public_key(key_text);
  auto signature = kel::updater::parse_minisign_signature(signature_text);
  if (key && signature) (void)kel::updater::verify_minisign(*key, *signature, message);
  (void)kel::updater::verify_installer_signature(message, signature_text, key_text);
  return 0;
}
