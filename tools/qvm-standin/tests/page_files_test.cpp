// Project paths checked against real files, and the scripted knowledge failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kelvanto/testing/temp_dir.hpp"
#include "page/knowledge_base.hpp"
#include "page/work_projects.hpp"

namespace standin::page {
namespace {

namespace fs = std::filesystem;

class ProjectPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root() / "materials" / "inner");
    fs::create_directories(root() / "out");
    std::ofstream(root() / "materials" / "notes.md") << "notes";
    std::ofstream(root() / "clip.mp4") << "video";
  }
  fs::path root() const { return dir_.path(); }
  std::string at(const char* relative) const { return (root() / relative).string(); }
  kel::testing::TempDir dir_{"standin-paths"};
};

TEST_F(ProjectPaths, MaterialStates) {
  struct Case {
    std::string path;
    const char* state;
  };
  const Case cases[] = {
      {at("materials"), "available"},
      {at("materials/notes.md"), "available"},
      {at("materials/gone.md"), "missing"},
      {at("materials/notes.md/below"), "missing"},
      {at("clip.mp4"), "invalid"},
      {"relative/notes.md", "invalid"},
      {at("materials") + "\nsecond", "invalid"},
      {"", "invalid"},
  };
  for (const Case& c : cases) {
    auto states = check_project_paths({c.path}, "");
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].state, c.state) << c.path;
    EXPECT_EQ(states[0].kind, "material");
  }
}

TEST_F(ProjectPaths, OutputFolderStates) {
  struct Case {
    std::string output;
    const char* state;
  };
  const Case cases[] = {
      {at("out"), "available"},     {at("materials/inner"), "overlap"},    {at("materials"), "overlap"},
      {root().string(), "overlap"}, {at("materials/notes.md"), "invalid"}, {at("nowhere"), "missing"},
  };
  for (const Case& c : cases) {
    auto states = check_project_paths({at("materials"), at("materials/gone.md")}, c.output);
    ASSERT_EQ(states.size(), 3u);
    EXPECT_EQ(states[2].kind, "output");
    EXPECT_EQ(states[2].state, c.state) << c.output;
  }
}

TEST_F(ProjectPaths, AnOutputBesideAFileMaterialIsFine) {
  auto states = check_project_paths({at("materials/notes.md")}, at("out"));
  EXPECT_EQ(states[1].state, "available");
}

TEST(KnowledgeFailures, ChosenByTheFileName) {
  EXPECT_EQ(scripted_failure("minutes.docx"), "");
  EXPECT_EQ(scripted_failure("Encrypted-budget.pdf"), "The document is password protected.");
  EXPECT_EQ(scripted_failure("scanned-ballots.pdf"), "Scanned pages need OCR.");
  // The first word in the list wins, as the page's classifier reads the texts in order too.
  EXPECT_EQ(scripted_failure("timeout-legacy.doc"), "Conversion timed out after 120 s (libreoffice).");
}

}  // namespace
}  // namespace standin::page
