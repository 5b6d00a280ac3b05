#pragma once
// The local HTTPS server of download tests (tests/support/update-server) as a child process.
// Its certificate comes from a test CA made when it starts, trusted only by clients given
// ca_file(). It serves the files below its root folder; faults are switched at run time.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kel::testing {

class HttpsTestServer {
 public:
  // Starts the server on `root`; its test CA is written into `ca_file`.
  HttpsTestServer(const std::filesystem::path& root, const std::filesystem::path& ca_file);
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  // "https://127.0.0.1:{port}{path}"
  std::string url(std::string_view path) const;
  const std::string& ca_file() const { return ca_file_; }
  // One fault for requests of `on` (range, blockmap, asset, manifest); an empty name clears it.
  void set_fault(std::string_view name, std::string_view on = "");
  // The requests since the last call, one JSON object each.
  std::vector<std::string> take_log();
  // Bytes answered with 206 in `log`.
  static std::uint64_t range_bytes(const std::vector<std::string>& log);
  // Requests of `path` in `log`.
  static int hits(const std::vector<std::string>& log, std::string_view path);

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string ca_file_;
};

}  // namespace kel::testing
