// The plugin manager: `qvm plugin ...` against a temporary home.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include "kelvanto/core/json.hpp"
#include "standin_process.hpp"

namespace standin_test {
namespace {

// A packed package: "package/package.json" (and a readme) in a gzip'd tar.
void write_package_archive(const fs::path& file, const std::string& manifest) {
  struct archive* out = archive_write_new();
  archive_write_add_filter_gzip(out);
  archive_write_set_format_pax_restricted(out);
  ASSERT_EQ(archive_write_open_filename(out, file.c_str()), ARCHIVE_OK);
  auto add = [&](const char* path, const std::string& content) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, path);
    archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_write_header(out, entry);
    archive_write_data(out, content.data(), content.size());
    archive_entry_free(entry);
  };
  add("package/README.md", "# workflow\n");
  add("package/package.json", manifest);
  archive_write_close(out);
  archive_write_free(out);
}

class PluginTest : public ::testing::Test {
 protected:
  Finished plugin(std::vector<std::string> args) {
    args.insert(args.begin(), {"plugin", "--profile", "kelvanto"});
    return run_standin(args, {{"QVM_HOME", home.path().string()}}, output.path());
  }
  kel::json::Json manifest() {
    auto node = kel::json::parse(read_text(home.path() / "profiles/kelvanto/package.json"));
    EXPECT_TRUE(node);
    return node ? kel::json::to_json(*node) : kel::json::Json();
  }
  TempDir home;
  TempDir output;
};

TEST_F(PluginTest, AddListRemove) {
  Finished added = plugin({"add", "--ignore-scripts", "--workspace-root", "--save-exact", "@acme/qvm-weather@1.2.3"});
  ASSERT_EQ(added.exit_code, 0) << added.err;
  EXPECT_EQ(manifest()["dependencies"]["@acme/qvm-weather"], "1.2.3");

  Finished plain = plugin({"add", "--ignore-scripts", "--workspace-root", "--save-exact", "qvm-notes"});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;

  Finished listed = plugin({"list"});
  EXPECT_EQ(listed.exit_code, 0);
  EXPECT_EQ(listed.out, "@acme/qvm-weather 1.2.3\nqvm-notes latest\n");

  Finished removed = plugin({"remove", "--ignore-scripts", "--workspace-root", "@acme/qvm-weather"});
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_FALSE(manifest()["dependencies"].contains("@acme/qvm-weather"));
  EXPECT_TRUE(manifest()["dependencies"].contains("qvm-notes"));

  Finished again = plugin({"remove", "--ignore-scripts", "--workspace-root", "@acme/qvm-weather"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.err, "package @acme/qvm-weather is not installed in profile kelvanto\n");
}

// The inventory says of an installed plugin what the market knows of it, and nothing of one it
// does not list.
TEST_F(PluginTest, InventoryCarriesTheFactsTheMarketKnows) {
  Service service;
  const Env env{{"QVM_HOME", service.home.path().string()}};
  ASSERT_EQ(run_standin({"plugin", "add", "--save-exact", "@kelvanto-community/weather-feed@1.0.0"}, env, output.path()).exit_code, 0);
  ASSERT_EQ(run_standin({"plugin", "add", "--save-exact", "qvm-notes@2.0.0"}, env, output.path()).exit_code, 0);
  ASSERT_TRUE(service.start_ready()) << service.process->err();
  auto answer = kel::json::parse(get(service.port, "/v1/plugins").body);
  ASSERT_TRUE(answer);
  kel::json::Json plugins = kel::json::to_json(*answer)["plugins"];
  ASSERT_EQ(plugins.size(), 2u);
  for (const kel::json::Json& p : plugins) {
    if (p["name"] == "@kelvanto-community/weather-feed") {
      EXPECT_EQ(p["network_access"], true);
      EXPECT_EQ(p["category"], "data");
      EXPECT_EQ(p["model_binding"], "None");
      EXPECT_EQ(p["provider_configuration"], "Needs the forecast service's API key");
      EXPECT_EQ(p["deprecated"], false);
    } else {
      EXPECT_EQ(p["name"], "qvm-notes");
      for (const char* fact : {"network_access", "category", "model_binding", "provider_configuration", "deprecated"}) {
        EXPECT_FALSE(p.contains(fact)) << fact;
      }
    }
  }
}

TEST_F(PluginTest, RefusedChangesExplainOnStderrAndChangeNothing) {
  ASSERT_EQ(plugin({"add", "--save-exact", "qvm-notes@1.0.0"}).exit_code, 0);
  std::string before = read_text(home.path() / "profiles/kelvanto/package.json");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"add", "../../etc"}, "invalid package name"},
      {{"add", "@scope/../x"}, "invalid package name"},
      {{"add", "Capital"}, "invalid package name"},
      {{"add", ".hidden"}, "invalid package name"},
      {{"add", "qvm-notes@1.0 || ;rm"}, "invalid version"},
      {{"add", "https://example.com/x.tgz"}, "invalid package name"},
      {{"add", "file:relative/x.tgz"}, "package archive must be an absolute path"},
      {{"add", (home.path() / "missing.tgz").string()}, "cannot read package archive"},
      {{"remove", "qvm-notes@1.0.0"}, "invalid package name"},
      {{"remove", "never-added"}, "is not installed in profile kelvanto"},
  };
  for (const Case& c : cases) {
    Finished run = plugin(c.args);
    EXPECT_EQ(run.exit_code, 1) << c.args.back();
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.args.back() << ": " << run.err;
    EXPECT_EQ(read_text(home.path() / "profiles/kelvanto/package.json"), before) << c.args.back();
  }
}

TEST_F(PluginTest, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"install", "x"}, "unknown plugin action"},
      {{"add"}, "takes exactly one package"},
      {{"add", "a", "b"}, "takes exactly one package"},
      {{"add", "--force", "x"}, "unknown option \"--force\""},
      {{"remove", "--save-exact", "x"}, "unknown option \"--save-exact\""},
      {{"list", "x"}, "takes no package"},
  };
  for (const Case& c : cases) {
    Finished run = plugin(c.args);
    EXPECT_EQ(run.exit_code, 2) << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  Finished no_home = run_standin({"plugin", "list"}, {}, output.path());
  EXPECT_EQ(no_home.exit_code, 2);
  EXPECT_NE(no_home.err.find("QVM_HOME is not set"), std::string::npos);
}

TEST_F(PluginTest, LocalArchiveActivatesTheWorkflowPackage) {
  fs::path staged = home.path() / "workflow-packages" / (std::string(64, 'c') + ".tgz");
  fs::create_directories(staged.parent_path());
  write_package_archive(staged, R"({"name": "@kelvanto/short-drama-workflow", "version": "0.7.0-local.1"})");

  Finished added = plugin({"add", "--ignore-scripts", "--workspace-root", "--save-exact", staged.string()});
  ASSERT_EQ(added.exit_code, 0) << added.err;
  // What the desktop checks after installing its packaged workflow.
  kel::json::Json doc = manifest();
  EXPECT_EQ(doc["dependencies"]["@kelvanto/short-drama-workflow"], "file:" + staged.string());
  EXPECT_EQ(doc["qvm"]["profile"]["bundles"], kel::json::Json::array({"@kelvanto/short-drama-workflow"}));
  auto installed = kel::json::parse(
      read_text(home.path() / "profiles/kelvanto/node_modules/@kelvanto/short-drama-workflow/package.json"));
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->find("name")->text, "@kelvanto/short-drama-workflow");
  EXPECT_EQ(installed->find("version")->text, "0.7.0-local.1");

  // Adding the same archive again keeps one bundle entry.
  ASSERT_EQ(plugin({"add", "--save-exact", "file:" + staged.string()}).exit_code, 0);
  EXPECT_EQ(manifest()["qvm"]["profile"]["bundles"].size(), 1u);

  ASSERT_EQ(plugin({"remove", "@kelvanto/short-drama-workflow"}).exit_code, 0);
  EXPECT_TRUE(manifest()["qvm"]["profile"]["bundles"].empty());
  EXPECT_FALSE(fs::exists(home.path() / "profiles/kelvanto/node_modules/@kelvanto/short-drama-workflow"));
}

TEST_F(PluginTest, RefusesArchivesWithoutAUsableManifest) {
  struct Case {
    const char* manifest;
    const char* message;
  };
  const Case cases[] = {
      {R"({"name": "../../escape", "version": "1.0.0"})", "has no valid name"},
      {R"({"name": "ok-name"})", "has no version"},
      {R"([1, 2])", "is not a JSON object"},
  };
  for (const Case& c : cases) {
    fs::path archive = home.path() / "pkg.tgz";
    write_package_archive(archive, c.manifest);
    Finished run = plugin({"add", archive.string()});
    EXPECT_EQ(run.exit_code, 1) << c.manifest;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  EXPECT_FALSE(fs::exists(home.path() / "profiles/kelvanto/package.json"));
  EXPECT_FALSE(fs::exists(home.path() / "escape"));
}

TEST_F(PluginTest, DamagedProfileManifestIsNotOverwritten) {
  write_text(home.path() / "profiles/kelvanto/package.json", "{ broken");
  Finished run = plugin({"add", "qvm-notes"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("is damaged"), std::string::npos);
  EXPECT_EQ(read_text(home.path() / "profiles/kelvanto/package.json"), "{ broken");
}

}  // namespace
}  // namespace standin_test
