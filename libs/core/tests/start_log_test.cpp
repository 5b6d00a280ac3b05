/*
 * Checks the text of a startup record against a full pattern, then checks that the append log
 * opens only a file that already exists and adds its record after the earlier content.
 */
#include "kelvanto/core/start_log.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "kelvanto/core/fs.hpp"

namespace {

TEST(StartLog, RecordIsCompactWithKeysInByteOrderAtEveryLevel) {
  kel::startlog::Fields fields;
  fields["os"] = "linux";
  fields["desktop_version"] = "140.0.0";
  fields["arch"] = "x86_64";
  // Byte order puts capitals first: Z is 0x5A and a is 0x61, so Zed must come before attempt.
  fields["request"] = {{"status", nullptr}, {"attempt", 1}, {"Zed", true}};
  fields["executable"] = "C:\\qvm\\qvm.exe";
  std::string line = kel::startlog::record("desktop", "native_log_ready", fields);
  // One backslash in the path is two in JSON, four in the regex and eight in this literal. Only
  // the time is left open; the process id is filled in.
  std::regex shape(
      "^\\[kelvanto-startup\\] \\{\"arch\":\"x86_64\",\"desktop_version\":\"140\\.0\\.0\","
      "\"executable\":\"C:\\\\\\\\qvm\\\\\\\\qvm\\.exe\",\"os\":\"linux\",\"phase\":\"native_log_ready\","
      "\"pid\":" + std::to_string(::getpid()) + ",\"request\":\\{\"Zed\":true,\"attempt\":1,\"status\":null\\},"
      "\"schema_version\":1,\"source\":\"desktop\",\"time_ms\":[1-9][0-9]*\\}$");
  EXPECT_TRUE(std::regex_match(line, shape)) << line;
}

TEST(StartLog, AppendNeverCreatesTheLog) {
  auto dir = std::filesystem::temp_directory_path() / ("kel-startlog-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto path = dir / "tessaron-harness.log";
  EXPECT_FALSE(kel::startlog::AppendLog::open_existing(path));
  EXPECT_FALSE(std::filesystem::exists(path));
  ASSERT_TRUE(kel::write_file_atomic(path, "service output\n"));
  {
    auto log = kel::startlog::AppendLog::open_existing(path);
    ASSERT_TRUE(log);
    log->append("startup_failure", {{"port", 3080}, {"code", "sidecar_exited"}});
  }
  auto text = kel::read_file(path);
  ASSERT_TRUE(text);
  // Searching backwards from position 0 tests the prefix alone, so the varying process id and time
  // that follow don't matter.
  EXPECT_EQ(text->rfind("service output\n[kelvanto-startup] {\"code\":\"sidecar_exited\",\"phase\":\"startup_failure\"", 0), 0u);
  EXPECT_EQ(text->back(), '\n');
  std::filesystem::remove_all(dir);
}

}  // namespace
