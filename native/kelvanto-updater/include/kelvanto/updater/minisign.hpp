#pragma once
// minisign public keys and signatures (Ed25519; the legacy "Ed" form signs the file itself, the
// prehashed "ED" form signs its BLAKE2b-512 digest), verified with OpenSSL.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "kelvanto/core/result.hpp"
#include "kelvanto/updater/bytes.hpp"

namespace kel::updater {

using KeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class SignatureAlgorithm { Legacy, Prehashed };

struct MinisignSignature {
  SignatureAlgorithm algorithm = SignatureAlgorithm::Prehashed;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The texts of a minisign public-key file and of a signature file.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// A public key and a signature as the configuration and a release give them (base64 of those
// texts), decoded and parsed in the verifier's order: key first.
struct MinisignKeyAndSignature {
  MinisignPublicKey key;
  MinisignSignature signature;
};
Result<MinisignKeyAndSignature> read_minisign_key_and_signature(std::string_view signature_base64,
                                                                std::string_view public_key_base64);

Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature, ByteView message);
// The same for a file, read piece by piece (a legacy signature's file is mapped instead).
Status verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& signature,
                            const std::filesystem::path& file);

// Key and signature as base64 of their files' texts, as the release manifest and the
// configuration carry them.
Status verify_installer_signature(ByteView installer, std::string_view signature_base64,
                                  std::string_view public_key_base64);

}  // namespace kel::updater
