/*
 * Pins the fixed answers of the command catalogue and the native computer commands. The catalogue
 * is compared as raw bytes with a stored file and also parsed to check its shape, so a changed
 * command needs both the file and the counts here updated.
 */
#include "desktop/command_registry.hpp"

#include "support.hpp"

using namespace kel;
using namespace kel::desktop;
using namespace kel::desktop::testing;

namespace {

class RegistryTest : public DesktopTest {
 protected:
  fw::headless::HeadlessApp app_{guarded_builder()};
};

TEST_F(RegistryTest, AnswersTheFixedCatalogueByteForByte) {
  const std::string expected = read_text(fs::path(KEL_DESKTOP_TEST_DATA) / "command_registry.json");
  // Without this an empty data file would match an empty answer.
  ASSERT_FALSE(expected.empty());
  auto first = call(app_, "get_command_registry");
  EXPECT_EQ(first.kind, fw::Answer::Kind::Json);
  EXPECT_EQ(first.json, expected);
  EXPECT_EQ(call(app_, "get_command_registry", R"({"ignored":true})").json, first.json);
}

TEST_F(RegistryTest, RowsHaveEveryFieldAndOnlySixHaveAnAlias) {
  auto registry = json::Json::parse(command_registry_json());
  ASSERT_EQ(registry["commands"].size(), 23u);
  std::vector<std::string> aliased;
  for (const auto& row : registry["commands"]) {
    EXPECT_EQ(row.size(), 10u);
    ASSERT_TRUE(row["aliases"].is_array());
    if (!row["aliases"].empty()) aliased.push_back(row["name"]);
    EXPECT_LE(row["aliases"].size(), 1u);
  }
  // Names are collected in row order, so moving an aliased row fails here too.
  EXPECT_EQ(aliased, (std::vector<std::string>{"/model", "/permissions", "/new", "/sessions", "/files", "/quit"}));
}

// Both commands must give identical text; asking for access changes nothing in the status.
TEST_F(RegistryTest, NativeComputerAnswersAreTheSameFixedRecord) {
  auto request = call(app_, "request_native_computer_accessibility");
  auto status = call(app_, "get_native_computer_permission_status");
  EXPECT_EQ(request.json, R"({"supported":false,"accessibility":true})");
  EXPECT_EQ(status.json, request.json);
}

}  // namespace
