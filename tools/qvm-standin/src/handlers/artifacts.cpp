#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>
#include <string>
#include <thread>

#include "handlers/handlers.hpp"
#include "kelvanto/core/fs.hpp"
#include "resources.hpp"

namespace standin::handlers {
namespace {

// A generated artifact, described in artifacts/<first id of the path>.json:
//   {"size": N, "content_type": "video/mp4", "ftyp": true, "declared": "exact" | "none" | N}
// Its bytes are made as they are sent, so sizes around the 512 MiB limit cost no memory:
// an MP4 file-type box (or twelve zero bytes without "ftyp"), then artifact_byte(i).
struct Generated {
  std::uint64_t size = 0;
  std::string content_type = "video/mp4";
  bool ftyp = true;
  std::string declared = "exact";  // or "none" (chunked) or a number of bytes
};

constexpr std::array<std::uint8_t, 24> kFileTypeBox = {0, 0, 0, 24, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm',
                                                       0, 0, 2, 0,  'i', 's', 'o', 'm', 'm', 'p', '4', '1'};

std::uint8_t artifact_byte(std::uint64_t i, bool ftyp) {
  if (i < kFileTypeBox.size()) return ftyp ? kFileTypeBox[i] : (i < 12 ? 0 : kFileTypeBox[i]);
  return std::uint8_t((i * 7 + (i >> 13)) & 0xFF);
}

std::optional<Generated> generated(const Exchange& ex) {
  if (ex.params.empty()) return std::nullopt;
  const std::string& id = ex.params.size() > 1 && ex.params[0].size() == 64 ? ex.params[1] : ex.params[0];
  auto text = kel::read_file(ex.service.home.artifacts() / (id + ".json"));
  if (!text) return std::nullopt;
  auto json = kel::json::Json::parse(*text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  Generated g;
  g.size = json.value("size", std::uint64_t(0));
  g.content_type = json.value("content_type", g.content_type);
  g.ftyp = json.value("ftyp", true);
  if (auto d = json.find("declared"); d != json.end()) g.declared = d->is_number() ? std::to_string(d->get<std::uint64_t>()) : d->get<std::string>();
  return g;
}

// Writes the answer itself on the connection taken from the server, on a thread of its own:
// the head as described, then the bytes in 256 KiB blocks, then the connection is closed.
void stream_generated(GIOStream* stream, const Generated& g) {
  GOutputStream* out = g_io_stream_get_output_stream(stream);
  const bool chunked = g.declared == "none";
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + g.content_type + "\r\nConnection: close\r\n";
  head += chunked ? "Transfer-Encoding: chunked\r\n" : "Content-Length: " + (g.declared == "exact" ? std::to_string(g.size) : g.declared) + "\r\n";
  head += "\r\n";
  bool ok = g_output_stream_write_all(out, head.data(), head.size(), nullptr, nullptr, nullptr);
  std::vector<std::uint8_t> block;
  for (std::uint64_t sent = 0; ok && sent < g.size;) {
    const std::uint64_t n = std::min<std::uint64_t>(262'144, g.size - sent);
    block.resize(n);
    for (std::uint64_t i = 0; i < n; ++i) block[i] = artifact_byte(sent + i, g.ftyp);
    if (chunked) {
      char size_line[32];
      int len = std::snprintf(size_line, sizeof size_line, "%llx\r\n", static_cast<unsigned long long>(n));
      ok = g_output_stream_write_all(out, size_line, std::size_t(len), nullptr, nullptr, nullptr);
    }
    ok = ok && g_output_stream_write_all(out, block.data(), n, nullptr, nullptr, nullptr);
    if (chunked) ok = ok && g_output_stream_write_all(out, "\r\n", 2, nullptr, nullptr, nullptr);
    sent += n;
  }
  if (ok && chunked) g_output_stream_write_all(out, "0\r\n\r\n", 5, nullptr, nullptr, nullptr);
  g_io_stream_close(stream, nullptr, nullptr);
  g_object_unref(stream);
}

}  // namespace

// Without a description, every artifact the development service holds is the same short
// sample video.
void video_artifact(Exchange& ex) {
  if (auto g = generated(ex)) {
    GIOStream* stream = soup_server_message_steal_connection(ex.msg);
    std::thread(stream_generated, stream, *g).detach();
    return;
  }
  GBytes* video = builtin_file("sample.mp4");
  if (video == nullptr) {
    ex.reply_error(SOUP_STATUS_INTERNAL_SERVER_ERROR, "the sample video is missing from this build");
    return;
  }
  ex.reply_bytes(SOUP_STATUS_OK, "video/mp4", video);
  g_bytes_unref(video);
}

}  // namespace standin::handlers
