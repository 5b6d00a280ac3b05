// The release tool: the manifest it writes is one the client accepts (the signature names the
// version, the asset and the channel), and it keeps the other platforms' entries of the release.
#include <gtest/gtest.h>

#include <cstdlib>

#include "kelvanto/core/fs.hpp"
#include "kelvanto/core/json.hpp"
#include "kelvanto/testing/temp_dir.hpp"
#include "kelvanto/updater/base64.hpp"
#include "kelvanto/updater/minisign.hpp"
#include "kelvanto/updater/release.hpp"
#include "update_server.hpp"

namespace kel::updater {
namespace {

namespace fs = std::filesystem;

// Runs the release tool as a separate process against a temporary tree, then reads back the
// manifest it left under out. The key, the tree and the output sit in one TempDir per test, so a
// manifest made by one test cannot leak into another.
class KelRelease : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = testing::make_key_pair(dir_.path(), "release");
    // The same version that release() passes as --version.
    ASSERT_TRUE(kel::write_file_atomic(tree() / "VERSION", "2.3.0\n"));
  }
  fs::path tree() {
    fs::create_directories(dir_.path() / "tree");
    return dir_.path() / "tree";
  }
  // The command goes through the shell, so the paths stand in single quotes and must not contain
  // one. The tool's output is discarded; the result is the status from std::system, where 0 means
  // that the tool ran and succeeded.
  int release(const std::string& channel) {
    const std::string cmd = std::string("'") + KEL_RELEASE_PATH + "' --tree '" + tree().string() +
                            "' --version 2.3.0 --secret-key '" + key_.secret_key.string() +
                            "' --base-url https://updates.example.test/kelvanto/releases/qvm-media --out '" +
                            (dir_.path() / "out").string() + "' --channel " + channel + " --blockmap '" +
                            KEL_BLOCKMAP_PATH + "' >/dev/null 2>&1";
    return std::system(cmd.c_str());
  }
  // An empty folder adds no level to the path: "" reads out/latest.json and "beta" reads
  // out/beta/latest.json.
  kel::json::Json manifest(const std::string& folder) {
    return kel::json::Json::parse(*kel::read_file(dir_.path() / "out" / folder / "latest.json"));
  }

  kel::testing::TempDir dir_;
  testing::KeyPair key_;
};

TEST_F(KelRelease, SignsVersionAssetAndChannel) {
  for (const std::string channel : {"stable", "beta"}) {
    ASSERT_EQ(release(channel), 0) << channel;
    auto m = manifest(channel == "beta" ? "beta" : "");
    const auto& entry = m["platforms"]["linux-x86_64"];
    // The manifest carries the whole minisign text in base64, so one decoding gives the lines that
    // the parser expects.
    auto text = decode_base64_text(entry["signature"].get<std::string>());
    ASSERT_TRUE(text);
    EXPECT_EQ(parse_minisign_signature(*text)->trusted_comment,
              "version:2.3.0 file:kelvanto-qvm-media-2.3.0-linux-x64.tar.gz channel:" + channel);
  }
}

TEST_F(KelRelease, KeepsTheOtherPlatformsOfTheSameRelease) {
  fs::create_directories(dir_.path() / "out");
  // Plants a manifest as an earlier run would leave it, overwriting out/latest.json. The second
  // call therefore also wipes the result of the first release.
  const auto write = [&](const std::string& version) {
    kel::json::Json old = {{"version", version},
                           {"platforms",
                            {{"windows-x86_64", {{"url", "https://w.test/setup.exe"}, {"signature", "w"}}},
                             {"linux-x86_64", {{"url", "https://l.test/old.tar.gz"}, {"signature", "l"}}}}}};
    ASSERT_TRUE(kel::write_file_atomic(dir_.path() / "out" / "latest.json", old.dump()));
  };
  write("2.3.0");
  // The planted version equals the released one, so the windows entry is carried over while the
  // linux entry, which this run builds, gets a new address.
  ASSERT_EQ(release("stable"), 0);
  auto m = manifest("");
  EXPECT_EQ(m["platforms"]["windows-x86_64"]["url"], "https://w.test/setup.exe");
  EXPECT_NE(m["platforms"]["linux-x86_64"]["url"], "https://l.test/old.tar.gz");
  // Another version's entries would be offered as this one: that manifest is replaced whole.
  write("2.2.9");
  ASSERT_EQ(release("stable"), 0);
  m = manifest("");
  EXPECT_FALSE(m["platforms"].contains("windows-x86_64"));
  EXPECT_TRUE(m["platforms"].contains("linux-x86_64"));
}

}  // namespace
}  // namespace kel::updater
