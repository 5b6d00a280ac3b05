#pragma once
// Reading one finished video from the local service for the page: the path must be one of the
// nine artifact routes, the answer a 200 "video/mp4" within the size cap that opens with an
// MP4 file-type box.
#include <cstdint>
#include <optional>
#include <string_view>

#include "exports/service_fetch.hpp"

namespace kel::exports {

inline constexpr std::string_view kCouldNotLoadVideo = "Could not load this local video. Please reload the result.";
inline constexpr std::string_view kSizeLimitExceeded = "This result exceeds the selected file size limit.";
inline constexpr std::uint64_t kMaxArtifactBytes = 536'870'912;

// The lowercase hyphenated form of a UUID, any version ({uuid}), or version 4 ({uuid4}).
bool canonical_uuid(std::string_view text);
bool canonical_uuid4(std::string_view text);

// Whether `path` fits one of the nine routes; it is never decoded.
bool artifact_route(std::string_view path);

// The page's limit, at most 512 MiB; absent means 512 MiB.
std::uint64_t artifact_size_cap(std::optional<std::uint64_t> max_bytes);

// The body bytes, or one of the two sentences. With a sink, a body of declared length may go
// to the page as it arrives: then the answer holds only its opening (FetchedBody::streamed).
Result<FetchedBody> read_video_artifact(service::ServerProcess& server, std::string_view path, std::string_view identity,
                                        std::optional<std::uint64_t> max_bytes, fw::RawSink* sink = nullptr);

}  // namespace kel::exports
