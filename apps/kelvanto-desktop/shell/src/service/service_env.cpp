/*
 * Builds the variable list given to processes started from the service executable. The desktop's
 * variables are copied into an Environment, changed there by name, and flattened to NAME=value
 * strings for the start. The helpers for packaged tools and proxies edit the Environment passed to
 * them, so the desktop's own variables stay as they are.
 */
#include "service/service_env.hpp"

#include <unistd.h>  // environ (C++ compilers define _GNU_SOURCE)

#include <cstdlib>
#include <system_error>

namespace kel::service {

Environment Environment::inherited() {
  Environment env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    // Split at the first '=', so "A=b=c" gives name A and value "b=c". Going through set keeps
    // names unique: a repeated name keeps its first place and takes the last value.
    env.set(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return env;
}

void Environment::set(std::string_view name, std::string_view value) {
  for (auto& [k, v] : vars_)
    if (k == name) {
      v = std::string(value);
      return;
    }
  vars_.emplace_back(std::string(name), std::string(value));
}

void Environment::remove(std::string_view name) {
  std::erase_if(vars_, [&](const auto& kv) { return kv.first == name; });
}

std::optional<std::string> Environment::get(std::string_view name) const {
  for (const auto& [k, v] : vars_)
    if (k == name) return v;
  return std::nullopt;
}

std::vector<std::string> Environment::entries() const {
  std::vector<std::string> out;
  out.reserve(vars_.size());
  for (const auto& [k, v] : vars_) out.push_back(k + "=" + v);
  return out;
}

namespace {
bool regular_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}
}  // namespace

void bundled_tool_env(Environment& env, const std::filesystem::path& server_path) {
  const auto folder = server_path.parent_path();
  // A bare program name such as "qvm" has no parent path, so there is no folder to look in.
  if (folder.empty()) return;
  const auto office = folder / "office";
  if (regular_file(office / "node_modules/@tessaron-ai/libreoffice-kit/package.json") &&
      std::getenv("QVM_OFFICE_SIDECAR") == nullptr)
    env.set("QVM_OFFICE_SIDECAR", office.string());
  const auto ffmpeg = folder / ("ffmpeg" + std::string(kExecutableSuffix));
  const auto ffprobe = folder / ("ffprobe" + std::string(kExecutableSuffix));
  if (regular_file(ffmpeg)) env.set("KELVANTO_BUNDLED_FFMPEG_BIN", ffmpeg.string());
  if (regular_file(ffprobe)) env.set("KELVANTO_BUNDLED_FFPROBE_BIN", ffprobe.string());
}

void isolate_proxy_env(Environment& env) {
  // Both spellings are blanked, as programs differ in which one they read.
  for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
    env.set(name, "");
  env.set("NO_PROXY", "*");
  env.set("no_proxy", "*");
  env.set("NODE_USE_ENV_PROXY", "0");
}

}  // namespace kel::service
