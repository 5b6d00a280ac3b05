/*
 * Parses minisign public keys and signatures and checks them against bytes in memory or a file on
 * disk. Both inputs arrive as base64 around the text of a minisign file, whose lines hold base64
 * of their own, so decoding happens twice. A check passes only when the key ids match, the main
 * signature fits the content or its BLAKE2b-512 digest, and the global signature fits the main
 * signature plus the trusted comment. The trusted comment may therefore be relied on only after
 * verification has succeeded.
 */
#include "kelvanto/updater/minisign.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <memory>
#include <vector>

#include "kelvanto/core/fs.hpp"
#include "kelvanto/updater/base64.hpp"

namespace kel::updater {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Lines of a minisign file: "\n" or "\r\n" endings; one final line ending is allowed, nothing
// else after the last line.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into the given text, which must outlive them. "a\n" gives one line, while
  // "a\n\n" gives two, the second empty, so the callers' exact line counts refuse extra trailing
  // lines.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// Copies exactly N bytes and checks no bounds: the callers compare the decoded length first.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, const Bytes& in, std::size_t from) {
  std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(from), N, out.begin());
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

// Expects 64 readable bytes at sig. A failure inside the library gives false just as a wrong
// signature does, so an error can never count as a pass.
bool ed25519_verify(const std::array<std::uint8_t, 32>& key, const std::uint8_t* sig, const std::uint8_t* msg,
                    std::size_t len) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // No digest is named because Ed25519 does its own hashing; for the same reason the message goes
  // to EVP_DigestVerify in one call rather than in pieces.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig, 64, msg, len) == 1;
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  const auto lines = split_lines(text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix))
    return fail("invalid minisign public key: expected an untrusted comment line and a key line");
  auto bin = decode_base64(lines[1]);
  if (!bin) return fail("invalid minisign public key: " + bin.error());
  // Two algorithm bytes, an 8-byte key id and a 32-byte key: 2 + 8 + 32 = 42. The copies from
  // offsets 2 and 10 depend on this check.
  if (bin->size() != 42) return fail("invalid minisign public key: wrong length");
  if ((*bin)[0] != 'E' || (*bin)[1] != 'd') return fail("unsupported minisign public key algorithm");
  MinisignPublicKey key;
  copy_into(key.key_id, *bin, 2);
  copy_into(key.key, *bin, 10);
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  const auto lines = split_lines(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix))
    return fail(
        "invalid minisign signature: expected an untrusted comment, a signature, a trusted comment and a global "
        "signature");
  auto bin = decode_base64(lines[1]);
  if (!bin) return fail("invalid minisign signature: " + bin.error());
  // The same layout as the key with a 64-byte signature at the end: 2 + 8 + 64 = 74.
  if (bin->size() != 74) return fail("invalid minisign signature: wrong length");
  MinisignSignature sig;
  // Only the case of the second letter differs: "Ed" signs the content itself, "ED" its
  // BLAKE2b-512 digest. The choice decides which bytes the verifiers pass to ed25519_verify.
  if ((*bin)[0] == 'E' && (*bin)[1] == 'd')
    sig.algorithm = SignatureAlgorithm::Legacy;
  else if ((*bin)[0] == 'E' && (*bin)[1] == 'D')
    sig.algorithm = SignatureAlgorithm::Prehashed;
  else
    return fail("unsupported minisign signature algorithm");
  copy_into(sig.key_id, *bin, 2);
  copy_into(sig.signature, *bin, 10);
  // Stored without its prefix and line ending, because verify_global appends exactly these bytes
  // to the signature. Trimming or otherwise changing the text would make a genuine global
  // signature fail.
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = decode_base64(lines[3]);
  if (!global) return fail("invalid minisign global signature: " + global.error());
  if (global->size() != 64) return fail("invalid minisign global signature: wrong length");
  copy_into(sig.global_signature, *global, 0);
  return sig;
}

namespace {

// The global signature covers the signature and the trusted comment together.
Status verify_global(const MinisignPublicKey& key, const MinisignSignature& sig, bool good) {
  // The callers pass in the result of the main signature check, so a bad one is reported here
  // before the global signature is looked at.
  if (!good) return fail("signature verification failed");
  Bytes global_message(sig.signature.begin(), sig.signature.end());
  global_message.insert(global_message.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (!ed25519_verify(key.key, sig.global_signature.data(), global_message.data(), global_message.size()))
    return fail("trusted comment signature verification failed");
  return {};
}

Status blake2b_failed() { return fail("signature verification failed: BLAKE2b-512 unavailable"); }

}  // namespace

Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& sig, ByteView message) {
  // The id only tells which key was used and gives a clearer message for a mismatch; the proof
  // comes from the signature checks below.
  if (key.key_id != sig.key_id) return fail("the signature was made with a different key");
  bool good;
  if (sig.algorithm == SignatureAlgorithm::Prehashed) {
    unsigned char digest[64];
    unsigned int len = 0;
    if (EVP_Digest(message.data(), message.size(), digest, &len, EVP_blake2b512(), nullptr) != 1 || len != 64)
      return blake2b_failed();
    good = ed25519_verify(key.key, sig.signature.data(), digest, len);
  } else {
    good = ed25519_verify(key.key, sig.signature.data(), message.data(), message.size());
  }
  return verify_global(key, sig, good);
}

// Gives the same verdict as verify_minisign for the same content, but reads a prehashed file in
// pieces, so memory use does not grow with the installer.
Status verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& sig, const std::filesystem::path& file) {
  if (key.key_id != sig.key_id) return fail("the signature was made with a different key");
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  // Closes the descriptor on each of the returns below, including those in the middle of the read
  // loop.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  bool good = false;
  if (sig.algorithm == SignatureAlgorithm::Prehashed) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1) return blake2b_failed();
    // One buffer of 1 MiB serves all the reads. A short read is fine, since only the n bytes just
    // received are fed to the digest.
    std::vector<unsigned char> buffer(1 << 20);
    for (;;) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(os_error_text(errno));
      if (n == 0) break;
      if (EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n)) != 1) return blake2b_failed();
    }
    unsigned char digest[64];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1 || len != 64) return blake2b_failed();
    good = ed25519_verify(key.key, sig.signature.data(), digest, len);
  } else {
    // A legacy signature covers the file itself: it is mapped, not read into memory.
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(os_error_text(errno));
    const auto size = static_cast<std::size_t>(st.st_size);
    // mmap refuses a length of zero, so an empty file is represented by a null pointer with size 0
    // and is not unmapped afterwards.
    void* map = size ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
    if (map == MAP_FAILED) return fail(os_error_text(errno));
    good = ed25519_verify(key.key, sig.signature.data(), static_cast<const std::uint8_t*>(map), size);
    if (map) ::munmap(map, size);
  }
  return verify_global(key, sig, good);
}

// The key is decoded and parsed before the signature, so when both are malformed the error
// concerns the key. Nothing is verified here, and the returned trusted comment is still unproven.
Result<MinisignKeyAndSignature> read_minisign_key_and_signature(std::string_view signature_base64,
                                                                std::string_view public_key_base64) {
  auto key_text = decode_base64_text(public_key_base64);
  if (!key_text) return fail(key_text.error());
  auto key = parse_minisign_public_key(*key_text);
  if (!key) return fail(key.error());
  auto sig_text = decode_base64_text(signature_base64);
  if (!sig_text) return fail(sig_text.error());
  auto sig = parse_minisign_signature(*sig_text);
  if (!sig) return fail(sig.error());
  return MinisignKeyAndSignature{*key, std::move(*sig)};
}

// For an installer already in memory. It proves who signed the bytes but does not compare the
// trusted comment with a release; verify_release_signature adds that.
Status verify_installer_signature(ByteView installer, std::string_view signature_base64,
                                  std::string_view public_key_base64) {
  auto read = read_minisign_key_and_signature(signature_base64, public_key_base64);
  if (!read) return fail(read.error());
  return verify_minisign(read->key, read->signature, installer);
}

}  // namespace kel::updater
