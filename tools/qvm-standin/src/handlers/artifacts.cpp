#include "handlers/handlers.hpp"
#include "resources.hpp"

namespace standin::handlers {

// Every artifact the development service holds is the same short sample video.
void video_artifact(Exchange& ex) {
  GBytes* video = builtin_file("sample.mp4");
  if (video == nullptr) {
    ex.reply_error(SOUP_STATUS_INTERNAL_SERVER_ERROR, "the sample video is missing from this build");
    return;
  }
  ex.reply_bytes(SOUP_STATUS_OK, "video/mp4", video);
  g_bytes_unref(video);
}

}  // namespace qvm::handlers
