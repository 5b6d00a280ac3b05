// Signatures made at test time by the minisign tool with throw-away keys.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "kelvanto/core/fs.hpp"
#include "kelvanto/updater/base64.hpp"
#include "kelvanto/updater/minisign.hpp"
#include "synthetic.hpp"
#include "update_server.hpp"
#include "kelvanto/testing/temp_dir.hpp"

namespace {

using kel::testing::TempDir;

namespace fs = std::filesystem;
using kel::updater::Bytes;
using kel::updater::verify_installer_signature;

using kel::updater::testing::base64;
// The verifier takes the signature and the key as base64 of the complete minisign file, so the
// texts read from disk are wrapped with this before each call.
constexpr auto b64 = [](std::string_view text) { return base64(text); };

// A file that cannot be read gives an empty string, which then shows up as a parse failure in the
// test that uses it.
std::string read_text(const fs::path& p) {
  auto r = kel::read_file(p);
  return r ? *r : std::string();
}

// The stream is a temporary, so the file is flushed and closed when the statement ends, before
// minisign opens it.
void write_bytes(const fs::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Each test gets its own directory with a random installer of 300,000 bytes and two key pairs. The
// tests sign with "a"; "b" is the well-formed key that must not verify those signatures.
class Minisign : public ::testing::Test {
 protected:
  void SetUp() override {
    installer_ = kel::updater::synthetic::random_bytes(300000, 8);
    write_bytes(dir_.path() / "installer.exe", installer_);
    make_key("a");
    make_key("b");
  }

  // Needs the minisign program on the PATH. Input comes from /dev/null so that a prompt cannot
  // hang the test. The function must stay void, because ASSERT_EQ returns from it on failure.
  void run(const std::string& args) {
    const std::string cmd = "minisign " + args + " </dev/null >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  std::string path(const std::string& name) { return "'" + (dir_.path() / name).string() + "'"; }

  void make_key(const std::string& name) {
    // -W makes a key without a password, which lets sign() run with no one to type it; -f
    // overwrites existing key files.
    run("-G -W -f -p " + path(name + ".pub") + " -s " + path(name + ".key"));
  }
  // Signs the installer with key `name`; `legacy` makes the "Ed" form.
  std::string sign(const std::string& name, bool legacy, const std::string& comment = "release 140.0.1") {
    // Each call overwrites installer.sig, which is why the text is returned and not the path. The
    // comment is put in single quotes for the shell and so must not contain one.
    run(std::string("-S") + (legacy ? " -l" : "") + " -s " + path(name + ".key") + " -m " + path("installer.exe") +
        " -x " + path("installer.sig") + " -t '" + comment + "'");
    return read_text(dir_.path() / "installer.sig");
  }
  std::string key(const std::string& name) { return read_text(dir_.path() / (name + ".pub")); }

  // Puts bytes from memory on disk for verify_minisign_file, which takes a path. EXPECT is used
  // because a fatal assertion cannot stand in a function that returns a value.
  std::filesystem::path written(const std::string& name, const Bytes& bytes) {
    auto path = dir_.path() / name;
    EXPECT_TRUE(kel::write_file_atomic(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    return path;
  }

  TempDir dir_;
  Bytes installer_;
};

TEST_F(Minisign, AcceptsPrehashedAndLegacySignatures) {
  for (bool legacy : {false, true}) {
    const std::string sig = sign("a", legacy);
    auto parsed = kel::updater::parse_minisign_signature(sig);
    // The text after << is evaluated only when the assertion fails, so error() is not called on a
    // successful result.
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->algorithm,
              legacy ? kel::updater::SignatureAlgorithm::Legacy : kel::updater::SignatureAlgorithm::Prehashed);
    EXPECT_EQ(parsed->trusted_comment, "release 140.0.1");
    auto ok = verify_installer_signature(installer_, b64(sig), b64(key("a")));
    EXPECT_TRUE(ok) << (legacy ? "legacy: " : "prehashed: ") << ok.error();
    // The same installer on disk, read piece by piece (prehashed) or mapped (legacy).
    auto on_disk = kel::updater::verify_minisign_file(*kel::updater::parse_minisign_public_key(key("a")), *parsed,
                                                      written("installer", installer_));
    EXPECT_TRUE(on_disk) << (legacy ? "legacy: " : "prehashed: ") << on_disk.error();
  }
}

// Each change is caught by a different step, and the error text tells which one: the installer's
// own signature, the signature over the trusted comment, or the key id.
TEST_F(Minisign, RefusesTamperedInstallerCommentOrKey) {
  for (bool legacy : {false, true}) {
    const std::string sig = sign("a", legacy);
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");

    Bytes tampered = installer_;
    // One flipped bit is enough; the length stays the same, so the refusal cannot come from a size
    // difference.
    tampered[123456] ^= 1;
    auto bad_file = verify_installer_signature(tampered, b64(sig), b64(key("a")));
    ASSERT_FALSE(bad_file);
    EXPECT_EQ(bad_file.error(), "signature verification failed");
    auto bad_on_disk = kel::updater::verify_minisign_file(*kel::updater::parse_minisign_public_key(key("a")),
                                                          *kel::updater::parse_minisign_signature(sig),
                                                          written("tampered", tampered));
    ASSERT_FALSE(bad_on_disk);
    EXPECT_EQ(bad_on_disk.error(), "signature verification failed");

    std::string other_comment = sig;
    // The new text is also 15 characters long and the line layout is kept, so the signature still
    // parses and the refusal comes from the signature over the comment.
    other_comment.replace(other_comment.find("release 140.0.1"), 15, "release 999.0.0");
    auto bad_comment = verify_installer_signature(installer_, b64(other_comment), b64(key("a")));
    ASSERT_FALSE(bad_comment);
    EXPECT_EQ(bad_comment.error(), "trusted comment signature verification failed");

    auto other_key = verify_installer_signature(installer_, b64(sig), b64(key("b")));
    ASSERT_FALSE(other_key);
    EXPECT_EQ(other_key.error(), "the signature was made with a different key");
  }
}

// The key id matches but the key is another: only the signature check can tell.
TEST_F(Minisign, RefusesAnotherKeyUnderTheSameId) {
  const std::string sig = sign("a", false);
  auto a = kel::updater::parse_minisign_public_key(key("a"));
  auto b = kel::updater::parse_minisign_public_key(key("b"));
  auto s = kel::updater::parse_minisign_signature(sig);
  ASSERT_TRUE(a && b && s);
  // Without this copy the key id comparison would refuse first, with the "different key" error,
  // and the signature check would not be reached.
  b->key_id = a->key_id;
  auto result = kel::updater::verify_minisign(*b, *s, installer_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "signature verification failed");
}

TEST_F(Minisign, OnlyTheTwoKnownAlgorithmsAreAccepted) {
  const std::string sig = sign("a", false);
  std::istringstream lines(sig);
  // A minisign signature has four lines: untrusted comment, signature, trusted comment, and the
  // global signature that covers the trusted comment.
  std::string untrusted, line, trusted, global;
  std::getline(lines, untrusted);
  std::getline(lines, line);
  std::getline(lines, trusted);
  std::getline(lines, global);
  auto bin = kel::updater::decode_base64(line);
  ASSERT_TRUE(bin);
  // The first two bytes of the decoded signature line name the algorithm, "ED" for prehashed and
  // "Ed" for legacy. The tags here differ in the second byte, in the case of the first, and in the
  // first byte, so both bytes must match exactly.
  for (const char* tag : {"Ex", "ed", "BD"}) {
    Bytes changed = *bin;
    changed[0] = static_cast<std::uint8_t>(tag[0]);
    changed[1] = static_cast<std::uint8_t>(tag[1]);
    const std::string text = untrusted + "\n" +
                             b64(std::string_view(reinterpret_cast<const char*>(changed.data()), changed.size())) +
                             "\n" + trusted + "\n" + global + "\n";
    // The rest of the signature is untouched, so the error must come from the tag and not from a
    // damaged signature.
    auto result = verify_installer_signature(installer_, b64(text), b64(key("a")));
    ASSERT_FALSE(result) << tag;
    EXPECT_EQ(result.error(), "unsupported minisign signature algorithm") << tag;
  }
}

TEST(MinisignFiles, RefusesMalformedTexts) {
  // A public key is 2 bytes of algorithm, 8 of key id and 32 of key, which makes the 42 bytes.
  const std::string key_line = "RWQ" + std::string(53, 'A');  // 56 characters: 42 bytes
  struct Case {
    std::string signature_b64;
    std::string key_b64;
    std::string error_part;
  };
  // The key is examined before the signature: rows with an empty signature still report the key's
  // error. Rows about the signature therefore need a key that parses.
  const std::string good_key = b64("untrusted comment: k\n" + key_line + "\n");
  const Case cases[] = {
      {"", b64("untrusted comment: k\n"), "invalid minisign public key"},
      {"", b64("comment: k\n" + key_line + "\n"), "invalid minisign public key"},
      {"", b64("untrusted comment: k\n" + key_line + "\nextra\n"), "invalid minisign public key"},
      {"", b64("untrusted comment: k\n" + key_line.substr(4) + "\n"), "invalid minisign public key"},
      {"", "not base64!", "invalid base64"},
      {"", "/w==", "not valid UTF-8"},
      {b64("untrusted comment: s\nAAAA\ntrusted comment: t\n"), good_key, "invalid minisign signature"},
      {b64("untrusted comment: s\nAAAA\ntrusted comment: t\nAAAA\n"), good_key, "invalid minisign signature: wrong length"},
      {"QQ=A", good_key, "invalid base64"},
  };
  // The content does not matter, since each row is refused while its texts are being read.
  const Bytes data{1, 2, 3};
  for (const auto& c : cases) {
    auto result = verify_installer_signature(data, c.signature_b64, c.key_b64);
    ASSERT_FALSE(result) << c.key_b64;
    // A part of the message is compared, so a row can name the kind of error without its details.
    EXPECT_NE(result.error().find(c.error_part), std::string::npos) << result.error();
  }
}

}  // namespace
