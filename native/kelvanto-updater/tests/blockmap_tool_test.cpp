// The release tool's block map is what the client reads and plans with.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "kelvanto/core/fs.hpp"
#include "kelvanto/updater/block_map.hpp"
#include "kelvanto/updater/plan.hpp"
#include "synthetic.hpp"
#include "kelvanto/testing/temp_dir.hpp"

namespace {

using kel::testing::TempDir;

// Runs the tool through the shell and returns the status from std::system, where 0 means a
// successful exit. Callers put their own single quotes around each path, so a path must not
// contain one. Output is discarded, leaving the status as the only result.
int run(const std::string& args) {
  const std::string cmd = std::string("'") + KEL_BLOCKMAP_PATH + "' " + args + " >/dev/null 2>&1";
  return std::system(cmd.c_str());
}

TEST(BlockMapTool, WritesTheMapTheClientPlansWith) {
  TempDir dir;
  const auto installer = kel::updater::synthetic::random_bytes((2 << 20) + 77, 31);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the tool opens it.
  std::ofstream(dir.path() / "setup.exe", std::ios::binary)
      .write(reinterpret_cast<const char*>(installer.data()), static_cast<std::streamsize>(installer.size()));
  ASSERT_EQ(run("'" + (dir.path() / "setup.exe").string() + "' '" + (dir.path() / "setup.blockmap").string() + "'"), 0);

  auto text = kel::read_file(dir.path() / "setup.blockmap");
  ASSERT_TRUE(text) << text.error();
  auto map = kel::updater::parse_block_map(*text);
  ASSERT_TRUE(map) << map.error();
  const auto expected = kel::updater::make_block_map(installer);
  // Comparing compact JSON covers every serialized field at once and ignores how the tool laid out
  // its whitespace.
  EXPECT_EQ(kel::json::compact(kel::updater::block_map_json(*map)),
            kel::json::compact(kel::updater::block_map_json(expected)));
  // The installer serves as its own old copy here, so every block can be found locally and nothing
  // remains to fetch.
  auto plan = kel::updater::plan_incremental_reconstruction(*map, installer);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->missing_bytes, 0u);
}

TEST(BlockMapTool, RefusesWhatClientsCannotUse) {
  TempDir dir;
  // Opening the stream creates the file and closing it at once leaves it with zero bytes, unlike
  // missing.exe, which never exists.
  std::ofstream(dir.path() / "empty.exe").close();
  EXPECT_NE(run("'" + (dir.path() / "empty.exe").string() + "'"), 0);
  EXPECT_NE(run("'" + (dir.path() / "missing.exe").string() + "'"), 0);
  EXPECT_NE(run(""), 0);
}

}  // namespace
