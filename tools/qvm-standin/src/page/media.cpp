/*
 * Answers the page's media requests from memory: tool jobs, uploaded sources, talking presenters,
 * productions and their operations, and canvases. The handlers share one MediaState, reached
 * through media(), which fills in sample records on first use. Nothing is rendered in the
 * background: a job or operation keeps its start time and a few flags, and its state is worked out
 * from the clock whenever it is asked for. Handlers that create an order set their reply first and
 * then call answer_order_slowly, which may hold the reply back; the lists ask order_listed whether
 * an order may appear yet. The switches set through media_faults alter chosen answers, mostly
 * without touching what is stored.
 */
#include "page/media.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "handlers/handlers.hpp"
#include "page/event_stream.hpp"
#include "page/page_api.hpp"
#include "resources.hpp"

namespace standin::page {
namespace {

using kel::json::Json;

// Switches written by media_faults. They stay as set until a later request changes them, and with
// the defaults the answers go out unaltered and without delay.
struct Faults {
  // The upload answer carries the name with "renamed-" in front, while the stored source keeps the
  // name that was sent.
  bool wrong_echo = false;
  // The next cursor is "page-0" whatever the position, so following it leads back to the first two
  // productions.
  bool repeated_cursor = false;
  // Affects the sample film of a job that finishes while this is on, and the answer to a talking
  // upload. The job keeps the altered digest in its record; the uploaded asset is stored with the
  // true one.
  bool wrong_digest = false;
  bool missing_intent = false;
  // The event stream sends a well-formed JSON object that has a "history" string instead of a
  // "jobs" list.
  bool bad_history = false;
  bool cloud_off = false;
  // Talking segment operations made from now on lose track of their outcome: "unknown" for good.
  bool talking_unknown = false;
  // Every paid order is answered this long after it is made, and listed only this long after its answer.
  unsigned slow_orders_ms = 0;
  // When set, how long after its answer a paid order is listed instead (answered at once when
  // slow_orders_ms is 0): a page's order answered within its time limit and listed much later.
  unsigned list_late_ms = 0;
};

// One order of a media tool. Its status is not stored: job_status derives it from the start time
// and the two flags, so a change to either shows in the next answer.
struct Job {
  // Starts with what the request gave. job_answer adds "outputs" once the job has succeeded, and a
  // review sets "credits"; while "credits" is absent, job_answer works out a figure for each
  // answer.
  Json record;  // id, requestId, operation, createdAt, ...
  // Monotonic microseconds from now_us(), used only for ages. The time shown to the user is
  // createdAt in the record.
  gint64 started_us = 0;
  bool cancelled = false;
  // The service lost track of it: the outcome waits for a review.
  bool interrupted = false;
  // What the job shows once it succeeds; empty: the sample video.
  Json outputs = Json::array();
};

// One stored canvas file: its MIME type and raw bytes. The bytes may contain zeros, so they must
// be handled with data.size(), not as a C string.
struct CanvasMedia {
  std::string type;
  std::string data;
};

// One step in making a talking video: a clip of a segment or the composed film. As with Job, the
// state comes from the clock unless one of the flags below decides it.
struct Operation {
  // Also serves as the asset id of the finished video, and as the stem of its version id, "ver-" +
  // id.
  std::string id;
  std::string project;
  std::string kind;  // "segment" or "compose"
  std::string segment;
  Json versions;  // compose: the frozen version ids
  // Set when the operation is submitted and set again when the user confirms it, so waiting time
  // does not count as progress.
  gint64 started_us = 0;
  std::string audio_id;  // the narration audio the operation makes
  // Null for the seeded operations and for a submission that sent no segment, so readers check
  // is_object() before looking inside.
  Json inputs;           // the segment as it was submitted
  bool awaiting = false;  // a payable stage waiting for the user's confirmation
  bool stopped = false;
  bool unknown = false;  // the service lost track of it: its outcome is to be verified
  // Empty when the submission carried none; an empty id is never matched against another
  // operation.
  std::string request_id;  // the page's id for the submission; a retry with it gets this operation
};

// Everything the Media Studio keeps lives in memory for the service's lifetime.
struct MediaState {
  Faults faults;
  // Paid orders made while slowOrders was on, by id: when the lists may show them.
  std::map<std::string, gint64> listed_from_us;
  // Oldest first. The lists walk it backwards to show the newest job at the top.
  std::vector<Job> jobs;
  // Shares its keys with source_data: an upload writes both maps and a delete clears both.
  std::map<std::string, Json> sources;
  std::map<std::string, std::string> source_data;
  std::vector<Json> presenters;
  std::map<std::string, std::string> presenter_saves;  // request id -> presenter id
  // Newest first, unlike jobs and operations, because a new production is inserted at the front.
  std::vector<Json> productions;
  // Keyed by production id. A production without an entry counts as an empty workspace at revision
  // 0.
  std::map<std::string, Json> workspaces;
  std::vector<Operation> operations;
  std::map<std::string, Json> assets;
  std::map<std::string, std::string> asset_data;  // the bytes of uploaded talking files
  std::map<std::string, Json> canvases;
  // Holds uploads and the copies made by edits under the same kind of id, so an edit's result can
  // itself be edited.
  std::map<std::string, CanvasMedia> canvas_media;
  bool seeded = false;
};

std::string uuid() { return random_uuid(); }

// The braces fill Operation in the order its fields are declared, down to inputs; the later fields
// keep their defaults. A field inserted among the first eight would shift these values. The two
// uuid() calls give the video and its narration separate ids.
Operation new_operation(const std::string& project, const std::string& kind, const std::string& segment, Json versions, gint64 started) {
  return Operation{uuid(), project, kind, segment, std::move(versions), started, uuid(), Json(nullptr)};
}

std::string now_text() { return utc_now_text(); }

// Monotonic, so setting the system clock cannot make a job jump ahead or fall back.
gint64 now_us() { return g_get_monotonic_time(); }

double seconds_since(gint64 start) { return static_cast<double>(now_us() - start) / 1e6; }

struct Sample {
  std::size_t bytes = 0;
  std::string sha256;
};

// The true size and digest of a file the service hands out.
Sample sample_of(GBytes* bytes) {
  Sample s;
  s.bytes = g_bytes_get_size(bytes);
  // GLib returns a newly allocated string of lowercase hex. It is copied into the std::string
  // before g_free releases it.
  gchar* digest = g_compute_checksum_for_bytes(G_CHECKSUM_SHA256, bytes);
  s.sha256 = digest;
  g_free(digest);
  return s;
}

// The built-in video every finished job points at.
const Sample& sample_video() {
  // Worked out once per process. If the built-in file cannot be found, the sample stays at 0 bytes
  // with an empty digest from then on.
  static Sample sample = [] {
    Sample s;
    GBytes* video = builtin_file("sample.mp4");
    if (video) {
      s = sample_of(video);
      g_bytes_unref(video);
    }
    return s;
  }();
  return sample;
}

// The narration every talking operation makes: a second of a quiet 440 Hz tone, 8 kHz 16-bit
// mono WAV, built once.
GBytes* narration_audio() {
  static GBytes* audio = [] {
    constexpr std::uint32_t rate = 8000;
    constexpr std::uint32_t samples = rate;
    std::string data;
    // Writes the low `size` bytes of a number, lowest byte first, as WAV requires: put(8000, 4) is
    // 0x1f40 and appends 40 1f 00 00.
    auto put = [&data](std::uint32_t value, int size) {
      for (int i = 0; i < size; ++i) data.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    };
    data += "RIFF";
    // The RIFF size leaves out its own field and the four letters before it: 36 remaining header
    // bytes plus 16000 bytes of samples gives 16036, for a file of 16044 bytes.
    put(36 + samples * 2, 4);
    data += "WAVEfmt ";
    // The format chunk is 16 bytes long: format 1 (PCM), one channel, 8000 samples a second, 16000
    // bytes a second, 2 bytes a frame and 16 bits a sample. The rate figures must agree with each
    // other, so derive them from `rate` when changing it.
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(rate, 4);
    put(rate * 2, 4);
    put(2, 2);
    put(16, 2);
    data += "data";
    put(samples * 2, 4);
    for (std::uint32_t i = 0; i < samples; ++i) {
      // A peak of 3000 out of 32767 keeps the tone quiet. Exactly 440 cycles fit in the second, so
      // it starts and ends near zero. Sample 0 is 0 and sample 1 is 3000 * sin(0.3456), which
      // rounds to 1016.
      double value = 3000.0 * std::sin(2.0 * 3.141592653589793 * 440.0 * i / rate);
      // Going through int16_t and then uint16_t keeps the two's complement bits of negative
      // samples: -1016 becomes 0xfc08 and is written as 08 fc.
      put(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(value))), 2);
    }
    // g_bytes_new copies the data, so the local string may go. The static keeps this one reference
    // for the life of the process, and callers must not unref what they are given.
    return g_bytes_new(data.data(), data.size());
  }();
  return audio;
}

// Each call makes up a new artifact id for the URL. A caller that wants the URL to stay the same
// between answers has to store the result, as job_answer does.
Json video_output(const std::string& name) {
  const Sample& sample = sample_video();
  return Json{{"kind", "video"}, {"url", "/v1/media/artifacts/" + uuid() + "/output.mp4"}, {"name", name},
              {"mimeType", "video/mp4"}, {"bytes", sample.bytes}, {"sha256", sample.sha256}};
}

Json texts(const char* en, const char* zh) { return Json{{"en-US", en}, {"zh-CN", zh}}; }

// `price`: the most one run costs in credits; null for a tool priced by its input's length.
Json tool(const char* id, const char* category, Json title, Json description, bool ready = true, Json price = Json(nullptr)) {
  // The items of a braced list are evaluated left to right, so price is tested for null before the
  // last item moves it away. A price of 3 gives "per-run"; no price gives "per-second" with a null
  // price.
  return Json{{"id", id}, {"provider", "station-media"}, {"title", std::move(title)}, {"description", std::move(description)},
              {"category", category}, {"ready", ready}, {"fields", Json::array({Json{{"name", "source"}, {"kind", "file"}}})},
              {"priceMode", price.is_null() ? "per-second" : "per-run"}, {"price", std::move(price)}};
}

// A settled charge: nothing is reserved and nothing is pending.
Json credits(double used) { return Json{{"used", used}, {"reserved", 0}, {"pending", false}}; }

MediaState& media() {
  static MediaState s;
  if (!s.seeded) {
    // Set before the records are built, so a helper that called media() while seeding would get
    // the state back instead of seeding it again.
    s.seeded = true;
    const char* done[][2] = {{"lip-sync", "Evening news lip sync"}, {"upscale", "Archive interview, sharpened"},
                             {"subtitles", "Weather bulletin subtitles"}};
    // One hour back, far past the few seconds a job or operation takes, so the seeded ones are
    // finished from the first answer. The value is signed, so the age still comes out right if it
    // falls below zero.
    gint64 long_ago = now_us() - gint64{3600} * 1000000;
    for (auto& d : done) {
      Json record{{"id", uuid()}, {"requestId", uuid()}, {"operation", d[0]}, {"createdAt", "2026-12-12T09:30:00Z"},
                  {"title", d[1]}, {"credits", credits(12)}};
      // These jobs bring their own outputs, so job_answer finds the list filled and leaves it
      // alone. That is how the subtitles job shows text where a job without outputs would show the
      // sample video.
      record["outputs"] = std::string(d[0]) == "subtitles"
                              ? Json::array({Json{{"kind", "text"}, {"text", "00:00 Clear skies over the city tonight."}}})
                              : Json::array({video_output(std::string(d[1]) + ".mp4")});
      s.jobs.push_back(Job{record, long_ago, false, false});
    }
    // "credits" is present but null. job_answer only fills in a missing key, so the cost stays
    // open until a review replaces it.
    Json lost{{"id", uuid()}, {"requestId", uuid()}, {"operation", "voice-clone"}, {"createdAt", "2026-12-12T10:10:00Z"},
              {"title", "Station ident narration"}, {"credits", Json(nullptr)}};
    // The last flag marks it interrupted, which is the state media_job_review accepts.
    s.jobs.push_back(Job{lost, long_ago, false, true});
    auto image = [](const char* id, const char* label, bool main) {
      return Json{{"id", id}, {"label", label}, {"default", main}, {"name", std::string(id) + ".png"}};
    };
    s.presenters.push_back(Json{{"id", "presenter-lin"}, {"name", "Lin Xiao"}, {"scope", "organization"}, {"revision", 1},
                                {"features", "Evening news anchor, short black hair, navy suit"},
                                {"voice", "voice-anchor-f"},
                                {"images", Json::array({image("img-lin-medium", "Medium shot", true),
                                                        image("img-lin-close", "Close-up", false)})}});
    for (const char* title : {"Morning headlines", "Science explained", "City interviews"}) {
      s.productions.push_back(Json{{"id", uuid()}, {"title", title}, {"revision", 1}, {"updatedAt", "2026-12-12T08:00:00Z"}});
    }
    // The first production already has two clips and a finished film, which is its cover.
    std::string first = s.productions.front()["id"];
    // Finished segment operations appear both in the operations list and as versions of their
    // segments. Their inputs are null, as they were never submitted by the page.
    for (const char* segment : {"seg-opening", "seg-weather"}) s.operations.push_back(new_operation(first, "segment", segment, Json::array(), long_ago));
    s.operations.push_back(new_operation(first, "compose", "", Json::array(), long_ago));
    // Starts at revision 1, so the first save of this canvas must name revision 1 and is stored as
    // 2.
    s.canvases["canvas-launch"] =
        Json{{"id", "canvas-launch"}, {"title", "Winter campaign"}, {"revision", 1},
             {"nodes", Json::array({Json{{"id", "n1"}, {"kind", "image"}, {"label", "Product photo"}, {"x", 40}, {"y", 60}},
                                    Json{{"id", "n2"}, {"kind", "video"}, {"label", "Teaser clip"}, {"x", 320}, {"y", 220}}})},
             {"edges", Json::array({Json{{"id", "e1"}, {"source", "n1"}, {"target", "n2"}}})}};
  }
  return s;
}

// queued → running → saving → succeeded over about four seconds.
std::string job_status(const Job& job) {
  // The flags outrank the clock, and cancelled outranks interrupted: a lost job that the user then
  // stops reads as cancelled. Once neither is set, only the age counts, for example 3.2 seconds
  // gives "saving".
  if (job.cancelled) return "cancelled";
  if (job.interrupted) return "interrupted";
  double age = seconds_since(job.started_us);
  if (age < 1) return "queued";
  if (age < 3) return "running";
  if (age < 4) return "saving";
  return "succeeded";
}

// Builds the answer from a copy of the record. It takes the job by reference because the first
// answer after success stores the outputs, so later answers repeat the same URL and id instead of
// making new ones.
Json job_answer(Job& job) {
  Json out = job.record;
  std::string status = job_status(job);
  out["status"] = status;
  if (!out.contains("outputs")) out["outputs"] = Json::array();
  // Three sources of outputs are tried in turn: the result prepared by edited_outputs, the film of
  // a promo pack, then the sample video. Each step runs only while the list is still empty, so
  // their order is their priority.
  if (status == "succeeded" && out["outputs"].empty() && !job.outputs.empty()) {
    job.record["outputs"] = job.outputs;
    out["outputs"] = job.outputs;
  }
  if (status == "succeeded" && out["outputs"].empty() && out.value("operation", "") == "promo-pack") {
    // A workflow finishes as a local short-video run: its film is the run's local media.
    std::string run = "run_local_" + out.value("id", std::string());
    // Dashes become underscores to form the run id: a job id of "1a2b-3c4d" gives
    // "run_local_1a2b_3c4d". The prefix is the one short_video_run and short_video_local_media
    // insist on.
    std::replace(run.begin(), run.end(), '-', '_');
    Json output = video_output(out.value("title", std::string("result")) + ".mp4");
    output["url"] = "/v1/short-video/local-media/" + run + "/final/film";
    job.record["outputs"] = Json::array({output});
    out["outputs"] = job.record["outputs"];
  }
  if (status == "succeeded" && out["outputs"].empty()) {
    Json output = video_output(out.value("title", std::string("result")) + ".mp4");
    // Must come before the output is stored, as the record is what later answers are copied from.
    if (media().faults.wrong_digest) output["sha256"] = std::string(64, '0');
    job.record["outputs"] = Json::array({output});
    out["outputs"] = job.record["outputs"];
  }
  // Put into the answer but not into the record, so the figure follows the status: 8 reserved and
  // pending before success, 8 used after it. Credits already in the record, even null, are kept.
  if (!out.contains("credits")) out["credits"] = status == "succeeded" ? credits(8) : Json{{"used", 0}, {"reserved", 8}, {"pending", true}};
  out["error"] = status == "cancelled" ? "Stopped by the user." : status == "interrupted" ? "The outcome was not confirmed." : "";
  return out;
}

std::string talking_state(const Operation& op) {
  // The order matters: a stopped operation stays stopped whatever else is set, and one that lost
  // its outcome stays unknown even after being confirmed. While a confirmation is awaited the
  // clock is not looked at.
  if (op.stopped) return "stopped";
  if (op.unknown) return "unknown";
  if (op.awaiting) return "awaiting-confirmation";
  // Past the flags, age alone decides: 0.4 seconds is queued, 1 is preparing audio, 2 is
  // processing, 2.7 is saving, and from 3 seconds on it is ready.
  double age = seconds_since(op.started_us);
  if (age < 0.5) return "queued";
  if (age < 1.5) return "preparing-audio";
  if (age < 2.5) return "processing";
  if (age < 3) return "saving";
  return "ready";
}

Json audio_of(const Operation& op) {
  // Size and digest are worked out once, since all operations share the same narration bytes; only
  // the asset id differs.
  static const Sample sample = sample_of(narration_audio());
  return Json{{"assetId", op.audio_id}, {"mimeType", "audio/wav"}, {"bytes", sample.bytes}, {"sha256", sample.sha256}};
}

// Describes the video of a segment or of a composed film. The asset id is the operation's own id,
// which is what talking_asset_playback looks up.
Json version_of(const Operation& op) {
  const Sample& sample = sample_video();
  return Json{{"id", "ver-" + op.id}, {"segmentId", op.segment}, {"operationId", op.id}, {"assetId", op.id},
              {"width", 1920}, {"height", 1080}, {"mimeType", "video/mp4"}, {"bytes", sample.bytes}, {"sha256", sample.sha256},
              {"inputs", op.inputs}};
}

// Returns the request body as a string and also hands out the GBytes through `bytes`. The caller
// owns that reference and must unref it; the string is a separate copy and outlives it.
std::string body_text(Exchange& ex, GBytes*& bytes) {
  SoupMessageBody* body = soup_server_message_get_request_body(ex.msg);
  bytes = soup_message_body_flatten(body);
  gsize size = 0;
  // An empty GBytes may give a null pointer, and std::string must not be built from null, hence
  // the empty literal with size 0.
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  return std::string(data ? data : "", size);
}

// A production's cover is its latest finished film.
Json with_cover(Json project) {
  // The production comes in by value, so the cover goes only into the answer and the stored record
  // never carries one.
  const std::string id = project.value("id", "");
  // Operations are stored oldest first, so the first finished film met from the back is the
  // latest. If there is none, the production is returned without a cover.
  for (auto it = media().operations.rbegin(); it != media().operations.rend(); ++it) {
    if (it->project != id || it->kind != "compose" || talking_state(*it) != "ready") continue;
    Json film = version_of(*it);
    project["cover"] = Json{{"assetId", film["assetId"]}, {"mimeType", film["mimeType"]}, {"bytes", film["bytes"]}, {"sha256", film["sha256"]}};
    break;
  }
  return project;
}

// Returns a pointer into the vector, or null. Adding to or erasing from that list can invalidate
// it.
Json* find_by_id(std::vector<Json>& list, const std::string& id) {
  auto it = std::find_if(list.begin(), list.end(), [&](const Json& j) { return j.value("id", "") == id; });
  return it == list.end() ? nullptr : &*it;
}

// Deletes answer exactly the next revision; a stale expected revision is a conflict.
void delete_from(Exchange& ex, std::vector<Json>& list) {
  auto body = json_body(ex);
  if (!body) return;
  const std::string& id = ex.params.at(0);
  Json* item = find_by_id(list, id);
  if (!item) return ex.reply_error(SOUP_STATUS_NOT_FOUND, "no such record");
  // Copied out before the erase below, after which `item` no longer refers to this record.
  int revision = item->value("revision", 0);
  // A request without expectedRevision counts as -1 and is refused. Deleting a record at revision
  // 3 needs 3 and is answered with 4.
  if (body->value("expectedRevision", -1) != revision) return ex.reply_error(SOUP_STATUS_CONFLICT, "the record changed");
  list.erase(std::remove_if(list.begin(), list.end(), [&](const Json& j) { return j.value("id", "") == id; }), list.end());
  ex.reply_json(SOUP_STATUS_OK, Json{{"id", id}, {"revision", revision + 1}, {"schemaVersion", 1}, {"state", "deleted"}});
}

// The length is passed explicitly, so bytes after a zero are hashed too.
std::string digest_of(const std::string& data) {
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, data.data(), static_cast<gssize>(data.size()));
  std::string out = digest;
  g_free(digest);
  return out;
}

std::string extension_for(const std::string& type) {
  static const std::map<std::string, std::string> known{{"image/png", "png"}, {"image/jpeg", "jpg"}, {"image/webp", "webp"},
                                                        {"image/gif", "gif"}, {"video/mp4", "mp4"}, {"audio/wav", "wav"},
                                                        {"audio/mpeg", "mp3"}};
  auto it = known.find(type);
  return it == known.end() ? "bin" : it->second;
}

// An edit of a canvas asset (image, video or audio) or of an uploaded image gives back a stored
// copy of it: the stand-in has no codecs, and a copy keeps results deterministic. Anything else
// finishes with the sample video.
Json edited_outputs(const Json& inputs, const Json& title) {
  // An empty array means there is nothing to copy; job_answer then falls back to its own outputs.
  if (!inputs.is_object()) return Json::array();
  std::string type;
  std::string data;
  auto canvas = media().canvas_media.find(inputs.value("assetId", ""));
  auto source = media().source_data.find(inputs.value("sourceId", ""));
  // A canvas asset is preferred when both ids match. An uploaded source is used only if its type
  // starts with "image/", so an uploaded video does not come back as a copy.
  if (canvas != media().canvas_media.end()) {
    type = canvas->second.type;
    data = canvas->second.data;
  } else if (source != media().source_data.end() && media().sources.contains(source->first) &&
             media().sources[source->first].value("mimeType", "").rfind("image/", 0) == 0) {
    type = media().sources[source->first].value("mimeType", "");
    data = source->second;
  }
  // "video/mp4" gives "video". When neither lookup matched, the type is empty, so the kind is
  // empty too and the check below returns no outputs.
  std::string kind = type.substr(0, type.find('/'));
  if ((kind != "image" && kind != "video" && kind != "audio") || data.empty()) return Json::array();
  // The copy gets an id of its own, so the original stays as it was, and canvas_media_content can
  // serve the copy under the URL below.
  std::string id = uuid();
  std::string name = (title.is_string() ? title.get<std::string>() : std::string("result")) + "." + extension_for(type);
  // The size and digest are taken here because the bytes are moved into the map just after.
  Json output{{"kind", kind}, {"url", "/v1/commercial-canvas/media/" + id + "/content"}, {"name", name}, {"mimeType", type},
              {"bytes", data.size()}, {"sha256", digest_of(data)}, {"assetId", id}};
  media().canvas_media[id] = CanvasMedia{type, std::move(data)};
  return Json::array({output});
}

}  // namespace

void media_operations(Exchange& ex) {
  // A fixed catalogue. Tools with a number at the end are priced per run, the others by length;
  // "poster" is listed with ready set to false.
  Json ops = Json::array({
      tool("lip-sync", "video", texts("Video and speech lip sync", "视频口型同步"), texts("Match a presenter's lips to new narration.", "让人物口型与新配音同步。")),
      tool("upscale", "video", texts("Improve video clarity", "智能超清"), texts("Sharpen archive footage up to 4K.", "将存档画面提升至 4K 清晰度。")),
      tool("voice-clone", "audio", texts("Clone a voice for narration", "声音克隆配音"), texts("Narrate scripts in an approved voice.", "用授权的声音朗读稿件。")),
      tool("subtitles", "audio", texts("Extract dialogue and subtitles", "提取台词与字幕"), texts("Transcribe speech into timed subtitles.", "将语音转写为带时间轴的字幕。")),
      tool("background-remove", "image", texts("Remove background", "去除背景"), texts("Cut the subject out of a still.", "从图片中抠出主体。"), true, 3),
      tool("poster", "image", texts("Animated poster", "动态海报"), texts("Turn a key visual into a moving poster.", "把主视觉做成动态海报。"), false),
      tool("promo-pack", "workflow", texts("Programme promo pack", "节目宣传包"), texts("Teaser, poster and captions in one run.", "一次生成预告片、海报和文案。")),
      // The canvas's edits: one operation per kind of media, the tool named in the inputs.
      tool("canvas-image-edit", "image", texts("Canvas image edit", "画布图片编辑"), texts("Edit an image on the commercial canvas.", "编辑商业画布上的图片。"), true, 4),
      tool("canvas-video-edit", "video", texts("Canvas video edit", "画布视频编辑"), texts("Edit a video on the commercial canvas.", "编辑商业画布上的视频。"), true, 30),
      tool("canvas-audio-edit", "audio", texts("Canvas audio edit", "画布音频编辑"), texts("Edit audio on the commercial canvas.", "编辑商业画布上的音频。"), true, 2),
  });
  ex.reply_json(SOUP_STATUS_OK, Json{{"operations", ops}});
}

void media_jobs(Exchange& ex) {
  Json jobs = Json::array();
  auto& list = media().jobs;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    // A delayed order is left out entirely until its time comes, so the page sees no placeholder
    // for it.
    if (order_listed(it->record.value("id", ""))) jobs.push_back(job_answer(*it));
  }
  ex.reply_json(SOUP_STATUS_OK, Json{{"jobs", jobs}});
}

void media_job_create(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  std::string operation = body->value("operation", "");
  std::string request = body->value("requestId", "");
  if (operation.empty() || request.empty()) return ex.reply_error(SOUP_STATUS_BAD_REQUEST, "operation and requestId are required");
  // The same request id answers the job it already made instead of a duplicate.
  for (Job& job : media().jobs) {
    if (job.record.value("requestId", "") != request) continue;
    // A retry reports the job as it is now, which may already be further along than at the first
    // answer. It is delayed like a new order, but keeps its first listing time.
    ex.reply_json(SOUP_STATUS_OK, Json{{"job", job_answer(job)}});
    return answer_order_slowly(ex, {job.record.value("id", "")});
  }
  Json record{{"id", uuid()}, {"requestId", request}, {"operation", operation}, {"createdAt", now_text()},
              {"title", body->value("title", operation)}, {"inputs", body->value("inputs", Json::object())}};
  Job job{record, now_us(), false};
  // The copy is made at submission, from the asset as it is now. Deleting the source afterwards
  // does not affect the result, which is shown only once the job has succeeded.
  job.outputs = edited_outputs(record["inputs"], record["title"]);
  media().jobs.push_back(std::move(job));
  // `job` has been moved into the list, so the answer is built from the stored one, where
  // job_answer can also save outputs.
  ex.reply_json(SOUP_STATUS_OK, Json{{"job", job_answer(media().jobs.back())}});
  // Must follow the reply, because it pauses the message that the reply was set on.
  answer_order_slowly(ex, {record.value("id", "")});
}

void media_job_cancel(Exchange& ex) {
  for (Job& job : media().jobs) {
    if (job.record.value("id", "") != ex.params.at(0)) continue;
    // A finished job is left alone and is still answered with 200, so the page learns from the
    // status that the stop came too late. Cancelling twice changes nothing more.
    if (job_status(job) != "succeeded") job.cancelled = true;
    return ex.reply_json(SOUP_STATUS_OK, Json{{"job", job_answer(job)}});
  }
  ex.reply_error(SOUP_STATUS_NOT_FOUND, "no such job");
}

// A review settles a job whose outcome the service lost: the stand-in finds the result.
void media_job_review(Exchange& ex) {
  if (!json_body(ex)) return;
  for (Job& job : media().jobs) {
    if (job.record.value("id", "") != ex.params.at(0)) continue;
    if (!job.interrupted) return ex.reply_error(SOUP_STATUS_CONFLICT, "the job has a confirmed outcome");
    // With the flag gone the status comes from the job's age again. The seeded lost job is an hour
    // old, so it reads as succeeded at once and job_answer gives it the sample video.
    job.interrupted = false;
    job.record["credits"] = credits(6);
    return ex.reply_json(SOUP_STATUS_OK, Json{{"job", job_answer(job)}});
  }
  ex.reply_error(SOUP_STATUS_NOT_FOUND, "no such job");
}

void media_source_upload(Exchange& ex) {
  std::string name = query_value(ex, "name");
  std::string type = query_value(ex, "type");
  if (name.empty() || type.empty()) return ex.reply_error(SOUP_STATUS_BAD_REQUEST, "name and type are required");
  GBytes* bytes = nullptr;
  std::string data = body_text(ex, bytes);
  gchar* digest = g_compute_checksum_for_bytes(G_CHECKSUM_SHA256, bytes);
  g_bytes_unref(bytes);
  Json source{{"id", uuid()}, {"name", name}, {"mimeType", type}, {"bytes", data.size()}, {"sha256", digest}};
  g_free(digest);
  // Stored before the name is altered below, so later lookups see the name the page sent.
  media().sources[source["id"]] = source;
  media().source_data[source["id"]] = data;
  if (media().faults.wrong_echo) source["name"] = "renamed-" + name;
  ex.reply_json(SOUP_STATUS_OK, Json{{"source", source}});
}

// Null when the id is unknown. The pointer stays good while other sources come and go, as std::map
// does not move its entries, but not after this source is deleted.
const Json* media_source(const std::string& id) {
  auto it = media().sources.find(id);
  return it == media().sources.end() ? nullptr : &it->second;
}

// Answers ok for an unknown id too, so a repeated delete does no harm.
void media_source_delete(Exchange& ex) {
  media().sources.erase(ex.params.at(0));
  media().source_data.erase(ex.params.at(0));
  ex.reply_json(SOUP_STATUS_OK, Json{{"ok", true}});
}

// Videos are priced by length; the stand-in reads a length from the size.
void media_source_duration(Exchange& ex) {
  auto it = media().sources.find(ex.params.at(0));
  if (it == media().sources.end()) return ex.reply_error(SOUP_STATUS_NOT_FOUND, "no such source");
  // 250000 bytes count as one second, with a floor of one second: 1000000 bytes give 4 seconds,
  // and 100000 bytes give 1.
  double seconds = std::max(1.0, static_cast<double>(it->second.value("bytes", 0)) / 250000.0);
  ex.reply_json(SOUP_STATUS_OK, Json{{"sourceId", it->first}, {"duration", seconds}, {"pricePerSecond", 0.5}});
}

void media_upscale_queue(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  Json queue = Json::array();
  for (Job& job : media().jobs) {
    if (job.record.value("operation", "") == "upscale" && job_status(job) != "succeeded") queue.push_back(job.record["id"]);
  }
  ex.reply_json(SOUP_STATUS_OK, Json{{"queue", queue}});
}

void talking_config(Exchange& ex) {
  Json voices = Json::array({Json{{"id", "voice-anchor-f"}, {"language", "zh-CN"}, {"name", "News anchor (female)"}},
                             Json{{"id", "voice-anchor-m"}, {"language", "zh-CN"}, {"name", "News anchor (male)"}},
                             Json{{"id", "voice-host-en"}, {"language", "en-US"}, {"name", "Host (English)"}}});
  ex.reply_json(SOUP_STATUS_OK, Json{{"schemaVersion", 1}, {"voices", voices}, {"modes", Json::array({"std", "pro"})},
                                     {"maxAudioSeconds", 300}, {"maxTtsCharacters", 2000}});
}

namespace {

// The images the productions' storyboards and generated versions use.
std::set<std::string> images_in_use() {
  std::set<std::string> used;
  for (const auto& [project, workspace] : media().workspaces) {
    for (const Json& segment : workspace.value("segments", Json::array())) {
      // Read afresh for each call rather than counted, so saving a storyboard without an image
      // frees it at once unless an operation was submitted with it.
      if (segment.is_object()) used.insert(segment.value("imageId", ""));
    }
  }
  for (const Operation& op : media().operations) {
    // Operations keep the segment as it was submitted, so an image used by one stays in use even
    // after the storyboard has moved on.
    if (op.inputs.is_object()) used.insert(op.inputs.value("imageId", ""));
  }
  return used;
}

// Works on a copy: "inUse" is worked out for each answer and never stored with the presenter.
Json presenter_answer(Json presenter) {
  const std::set<std::string> used = images_in_use();
  for (Json& image : presenter["images"]) image["inUse"] = used.contains(image.value("id", ""));
  return presenter;
}

}  // namespace

void talking_presenters(Exchange& ex) {
  Json list = Json::array();
  for (const Json& p : media().presenters) list.push_back(presenter_answer(p));
  ex.reply_json(SOUP_STATUS_OK, Json{{"schemaVersion", 1}, {"presenters", list}});
}

// A save carries its request id: the same id again answers the presenter it already made or
// changed. With an `id` it changes that presenter, at the revision the page last read.
void talking_presenter_save(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  std::string request = body->value("requestId", "");
  if (request.empty()) return ex.reply_error(SOUP_STATUS_BAD_REQUEST, "a request id is required");
  if (auto done = media().presenter_saves.find(request); done != media().presenter_saves.end()) {
    // If the presenter has been deleted since, the repeat is not answered from memory but handled
    // as a new save.
    if (Json* saved = find_by_id(media().presenters, done->second)) {
      return ex.reply_json(SOUP_STATUS_OK, Json{{"schemaVersion", 1}, {"presenter", presenter_answer(*saved)}, {"requestId", request}});
    }
  }
  std::string name = body->value("name", "");
  Json images = body->value("images", Json::array());
  if (name.empty() || !images.is_array() || images.empty()) return ex.reply_error(SOUP_STATUS_BAD_REQUEST, "a name and an image are required");
  int defaults = 0;
  for (const Json& image : images) {
    std::string asset = image.value("assetId", "");
    // An image counts as known if it was uploaded or if some presenter already has it. The second
    // case lets an edit send back images that have no uploaded asset, such as the seeded ones.
    bool known = media().assets.contains(asset);
    for (const Json& p : media().presenters) {
      for (const Json& i : p.value("images", Json::array())) known = known || i.value("id", "") == asset;
    }
    if (!known) return ex.reply_error(SOUP_STATUS_BAD_REQUEST, "an image was not uploaded");
    if (image.value("label", "").empty()) return ex.reply_error(SOUP_STATUS_BAD_REQUEST, "every image needs a label");
    defaults += image.value("default", false) ? 1 : 0;
  }
  if (defaults != 1) return ex.reply_error(SOUP_STATUS_BAD_REQUEST, "exactly one image is the default");
  // Rebuilt with just these four fields, with assetId becoming id, so nothing else the page sends
  // ends up in the record.
  Json kept = Json::array();
  for (const Json& image : images) {
    kept.push_back(Json{{"id", image["assetId"]}, {"label", image.value("label", "")}, {"default", image.value("default", false)},
                        {"name", image.value("name", "")}});
  }
  std::string id = body->value("id", "");
  Json* presenter = nullptr;
  if (!id.empty()) {
    presenter = find_by_id(media().presenters, id);
    if (!presenter) return ex.reply_error(SOUP_STATUS_NOT_FOUND, "no such presenter");
    // A missing expectedRevision counts as -1 and never matches. The page sends the revision it
    // read, and the stored one goes up by one on success.
    if (body->value("expectedRevision", -1) != presenter->value("revision", 0)) {
      return ex.reply_json(SOUP_STATUS_CONFLICT, Json{{"error", "the presenter changed"}, {"code", "presenter_conflict"}});
    }
    // An image a storyboard or a version uses stays with its presenter.
    const std::set<std::string> used = images_in_use();
    // Runs before the presenter is touched, so a refusal leaves it exactly as it was, revision
    // included.
    for (const Json& old : presenter->value("images", Json::array())) {
      std::string old_id = old.value("id", "");
      bool still = std::any_of(kept.begin(), kept.end(), [&](const Json& i) { return i.value("id", "") == old_id; });
      if (!still && used.contains(old_id)) {
        return ex.reply_json(SOUP_STATUS_CONFLICT, Json{{"error", "the image is used by a segment or version"}, {"code", "image_in_use"}});
      }
    }
    (*presenter)["revision"] = presenter->value("revision", 0) + 1;
  } else {
    media().presenters.push_back(Json{{"id", "presenter-" + uuid()}, {"scope", "personal"}, {"revision", 1}});
    // Taken after the push, since growing the vector may move its elements.
    presenter = &media().presenters.back();
  }
  (*presenter)["name"] = name;
  (*presenter)["features"] = body->value("features", "");
  (*presenter)["voice"] = body->value("voice", "");
  (*presenter)["images"] = kept;
  // Recorded only once the save has gone through, so a request that was refused can be corrected
  // and sent again under the same id.
  media().presenter_saves[request] = presenter->value("id", "");
  ex.reply_json(SOUP_STATUS_OK, Json{{"schemaVersion", 1}, {"presenter", presenter_answer(*presenter)}, {"requestId", request}});
}

// A presenter a production's storyboard still uses stays; the page is told why.
void talking_presenter_delete(Exchange& ex) {
  // Only saved storyboards are checked here; an operation submitted earlier does not keep the
  // presenter from being deleted.
  for (const auto& [project, workspace] : media().workspaces) {
    for (const Json& segment : workspace.value("segments", Json::array())) {
      if (segment.is_object() && segment.value("presenterId", "") == ex.params.at(0)) {
        return ex.reply_json(SOUP_STATUS_CONFLICT, Json{{"error", "the presenter is used by a production"}, {"code", "presenter_in_use"}});
      }
    }
  }
  delete_from(ex, media().presenters);
}

// Two productions a page, so the page follows the cursor.
void talking_productions(Exchange& ex) {
  // A production made while slowOrders was on is listed only once its listing time has come.
  std::vector<Json> all;
  for (const Json& p : media().productions) {
    if (order_listed(p.value("id", ""))) all.push_back(p);
  }
  std::size_t start = 0;
  std::string cursor = query_value(ex, "cursor");
  // The cursor is an offset into the filtered list. Anything that does not start with "page-"
  // begins at the top, and strtoul reads "page-" without digits as 0.
  if (cursor.rfind("page-", 0) == 0) start = std::strtoul(cursor.c_str() + 5, nullptr, 10);
  Json page = Json::array();
  for (std::size_t i = start; i < all.size() && i < start + 2; ++i) page.push_back(with_cover(all[i]));
  Json out{{"schemaVersion", 1}, {"projects", page}};
  // A cursor is given only when more remain. With three productions the first answer has items 0
  // and 1 and "page-2"; the next has item 2 and no cursor.
  if (start + 2 < all.size()) out["nextCursor"] = media().faults.repeated_cursor ? "page-0" : "page-" + std::to_string(start + 2);
  ex.reply_json(SOUP_STATUS_OK, out);
}

void talking_production_create(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  std::string id = body->value("id", "");
  std::string title = body->value("title", "");
  // The limit of 800 counts bytes, not characters: at three bytes each in UTF-8, 266 Chinese
  // characters fit.
  if (id.empty() || title.empty() || title.size() > 800) return ex.reply_error(SOUP_STATUS_BAD_REQUEST, "an id and a title are required");
  // The page chooses the id, so a repeated create finds its production and gets it back as stored,
  // even if the title now differs.
  if (Json* existing = find_by_id(media().productions, id)) {
    ex.reply_json(SOUP_STATUS_OK, Json{{"project", *existing}});
    return answer_order_slowly(ex, {id});
  }
  Json project{{"id", id}, {"title", title}, {"revision", 1}, {"updatedAt", now_text()}};
  // Goes in front so that it shows on the first page of the list.
  media().productions.insert(media().productions.begin(), project);
  ex.reply_json(SOUP_STATUS_OK, Json{{"project", project}});
  answer_order_slowly(ex, {id});
}

void talking_production_delete(Exchange& ex) { delete_from(ex, media().productions); }

void talking_workspace(Exchange& ex) {
  const std::string& id = ex.params.at(0);
  auto it = media().workspaces.find(id);
  // A workspace never saved is answered as empty at revision 0, the value the first save has to
  // name.
  Json workspace = it != media().workspaces.end() ? it->second : Json{{"projectId", id}, {"revision", 0}, {"segments", Json::array()}};
  ex.reply_json(SOUP_STATUS_OK, Json{{"schemaVersion", 1}, {"workspace", workspace}});
}

void talking_workspace_save(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  const std::string& id = ex.params.at(0);
  // contains() is asked first because operator[] would insert an empty entry, which
  // talking_workspace would then answer as a saved workspace.
  int current = media().workspaces.contains(id) ? media().workspaces[id].value("revision", 0) : 0;
  if (body->value("expectedRevision", -1) != current) return ex.reply_error(SOUP_STATUS_CONFLICT, "the workspace changed");
  // The segments are replaced as a whole, not merged; a save without any leaves the storyboard
  // empty.
  Json workspace{{"projectId", id}, {"revision", current + 1}, {"segments", body->value("segments", Json::array())}};
  media().workspaces[id] = workspace;
  ex.reply_json(SOUP_STATUS_OK, Json{{"schemaVersion", 1}, {"workspace", workspace}});
}

void talking_operations(Exchange& ex) {
  Json list = Json::array();
  for (const Operation& op : media().operations) {
    if (op.project != ex.params.at(0) || !order_listed(op.id)) continue;
    Json item{{"id", op.id}, {"kind", op.kind}, {"segmentId", op.segment}, {"state", talking_state(op)}};
    // The page settles a submission whose answer it lost with the operation listed under its id.
    if (!op.request_id.empty()) item["requestId"] = op.request_id;
    // The video and audio appear only in the ready state, so the page is never given an asset id
    // before its content routes will answer for it.
    if (talking_state(op) == "ready") {
      item["assetId"] = op.id;
      item["video"] = version_of(op);
      item["audio"] = audio_of(op);
    }
    list.push_back(item);
  }
  ex.reply_json(SOUP_STATUS_OK, Json{{"schemaVersion", 1}, {"operations", list}});
}

void talking_operation_create(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  std::string kind = body->value("kind", "");
  if (kind != "segment" && kind != "compose") return ex.reply_error(SOUP_STATUS_BAD_REQUEST, "kind must be segment or compose");
  const std::string request = body->value("requestId", "");
  for (const Operation& known : media().operations) {
    // The request id counts only within its own production, and an empty one matches nothing, so
    // submissions without an id each make a new operation.
    if (request.empty() || known.request_id != request || known.project != ex.params.at(0)) continue;
    ex.reply_json(SOUP_STATUS_OK, Json{{"schemaVersion", 1}, {"operation", Json{{"id", known.id}, {"kind", known.kind}, {"segmentId", known.segment}, {"state", talking_state(known)}, {"requestId", request}}}});
    return answer_order_slowly(ex, {known.id});
  }
  Operation op = new_operation(ex.params.at(0), kind, body->value("segmentId", ""), body->value("versions", Json::array()), now_us());
  op.inputs = body->value("segment", Json(nullptr));
  // Professional mode is a payable stage the user confirms before it runs.
  op.awaiting = op.inputs.is_object() && op.inputs.value("mode", "") == "pro";
  op.request_id = request;
  // Fixed at creation and for segments only. Turning the switch off later does not bring such an
  // operation back.
  op.unknown = kind == "segment" && media().faults.talking_unknown;
  media().operations.push_back(op);
  Json answer{{"id", op.id}, {"kind", kind}, {"segmentId", op.segment}, {"state", talking_state(op)}};
  if (!request.empty()) answer["requestId"] = request;
  ex.reply_json(SOUP_STATUS_OK, Json{{"schemaVersion", 1}, {"operation", answer}});
  answer_order_slowly(ex, {op.id});
}

// "confirm" starts an operation awaiting confirmation; "stop" ends one that has not finished.
void talking_operation_action(Exchange& ex) {
  // The body has to parse although its content is not used.
  if (!json_body(ex)) return;
  const std::string& action = ex.params.at(1);
  for (Operation& op : media().operations) {
    if (op.id != ex.params.at(0)) continue;
    std::string state = talking_state(op);
    if (action == "confirm") {
      // Stopping clears this flag, so an operation that was stopped while waiting cannot be
      // confirmed afterwards.
      if (!op.awaiting) return ex.reply_error(SOUP_STATUS_CONFLICT, "the operation is not awaiting confirmation");
      op.awaiting = false;
      // Restarts the clock. Without it, an operation confirmed ten seconds after it was submitted
      // would be ready at once.
      op.started_us = now_us();
    } else if (action == "stop") {
      if (state == "ready" || state == "failed" || state == "stopped") return ex.reply_error(SOUP_STATUS_CONFLICT, "the operation has ended");
      op.stopped = true;
      op.awaiting = false;
    } else {
      return ex.reply_error(SOUP_STATUS_NOT_FOUND, "no such action");
    }
    return ex.reply_json(SOUP_STATUS_OK, Json{{"schemaVersion", 1}, {"operation", Json{{"id", op.id}, {"kind", op.kind}, {"segmentId", op.segment}, {"state", talking_state(op)}}}});
  }
  ex.reply_error(SOUP_STATUS_NOT_FOUND, "no such operation");
}

void talking_versions(Exchange& ex) {
  Json list = Json::array();
  for (const Operation& op : media().operations) {
    // Versions are finished segment clips only. Clips still being made show up in
    // talking_operations, and films in talking_compositions.
    if (op.project == ex.params.at(0) && op.kind == "segment" && talking_state(op) == "ready" && order_listed(op.id)) list.push_back(version_of(op));
  }
  ex.reply_json(SOUP_STATUS_OK, Json{{"schemaVersion", 1}, {"versions", list}});
}

void talking_compositions(Exchange& ex) {
  Json list = Json::array();
  for (const Operation& op : media().operations) {
    if (op.project != ex.params.at(0) || op.kind != "compose" || !order_listed(op.id)) continue;
    // Unlike versions, a film is listed from the moment it may be shown, with its state and the
    // version ids it was made from. Video and audio join it when it is ready.
    Json item{{"id", op.id}, {"versions", op.versions}, {"state", talking_state(op)}};
    if (talking_state(op) == "ready") {
      item["video"] = version_of(op);
      item["audio"] = audio_of(op);
    }
    list.push_back(item);
  }
  ex.reply_json(SOUP_STATUS_OK, Json{{"schemaVersion", 1}, {"compositions", list}});
}

// The page sends the digest it computed; a body that hashes otherwise is refused.
void talking_upload(Exchange& ex) {
  std::string claimed(ex.request_header("X-Kelvanto-Content-Sha256"));
  // The file name is percent-escaped in the header. g_uri_unescape_string returns null for a
  // malformed escape, and the name then becomes empty.
  gchar* name = g_uri_unescape_string(std::string(ex.request_header("X-Kelvanto-File-Name")).c_str(), nullptr);
  std::string file_name = name ? name : "";
  g_free(name);
  GBytes* bytes = nullptr;
  std::string data = body_text(ex, bytes);
  gchar* digest = g_compute_checksum_for_bytes(G_CHECKSUM_SHA256, bytes);
  g_bytes_unref(bytes);
  std::string actual = digest;
  g_free(digest);
  // An exact text comparison: GLib writes lowercase hex, so a correct digest in capitals is
  // refused as well. Nothing is stored on a mismatch.
  if (claimed != actual) return ex.reply_error(SOUP_STATUS_BAD_REQUEST, "the content digest does not match");
  Json asset{{"id", uuid()}, {"sha256", actual}, {"bytes", data.size()}, {"name", file_name},
             {"mimeType", std::string(ex.request_header("Content-Type"))}, {"projectId", ex.params.at(0)}};
  // The asset and its bytes are stored under the same id, before any altered digest goes into the
  // answer.
  media().assets[asset["id"]] = asset;
  media().asset_data[asset["id"]] = data;
  if (media().faults.wrong_digest) asset["sha256"] = std::string(64, 'f');
  ex.reply_json(SOUP_STATUS_OK, Json{{"schemaVersion", 1}, {"asset", asset}});
}

void talking_asset(Exchange& ex) {
  auto it = media().assets.find(ex.params.at(0));
  if (it == media().assets.end()) return ex.reply_error(SOUP_STATUS_NOT_FOUND, "no such asset");
  ex.reply_json(SOUP_STATUS_OK, Json{{"schemaVersion", 1}, {"asset", it->second}});
}

// The playback record of a generated video: what its content route serves.
void talking_asset_playback(Exchange& ex) {
  const std::string& id = ex.params.at(0);
  // The id is that of an operation, which doubles as its video's asset id. Uploaded files are not
  // found here.
  bool known = std::any_of(media().operations.begin(), media().operations.end(), [&](const Operation& op) { return op.id == id && talking_state(op) == "ready"; });
  if (!known) return ex.reply_error(SOUP_STATUS_NOT_FOUND, "no such video");
  const Sample& sample = sample_video();
  ex.reply_json(SOUP_STATUS_OK, Json{{"schemaVersion", 1}, {"id", id}, {"sha256", sample.sha256}, {"mimeType", "video/mp4"},
                                     {"bytes", sample.bytes}, {"source", "local"}});
}

// An uploaded file reads back as uploaded, an operation's narration is its audio; every other
// asset reads as the sample video.
void talking_asset_content(Exchange& ex) {
  const std::string& id = ex.params.at(0);
  if (auto up = media().asset_data.find(id); up != media().asset_data.end()) {
    // Makes a copy of the stored bytes; the reference taken here is released after the reply.
    GBytes* bytes = g_bytes_new(up->second.data(), up->second.size());
    ex.reply_bytes(SOUP_STATUS_OK, media().assets[id].value("mimeType", "application/octet-stream").c_str(), bytes);
    g_bytes_unref(bytes);
    return;
  }
  for (const Operation& op : media().operations) {
    // narration_audio() keeps ownership, so there is no unref here. Until the operation is ready,
    // its audio id falls through to the sample video below.
    if (op.audio_id == id && talking_state(op) == "ready") return ex.reply_bytes(SOUP_STATUS_OK, "audio/wav", narration_audio());
  }
  handlers::video_artifact(ex);
}

namespace {

// Timer callback that lets a held reply go out. It resumes the message before dropping the
// reference that kept it alive, and returns G_SOURCE_REMOVE so it runs only once.
gboolean answer_now(gpointer msg) {
  soup_server_message_unpause(static_cast<SoupServerMessage*>(msg));
  g_object_unref(msg);
  return G_SOURCE_REMOVE;
}

}  // namespace

// Delays an order whose reply has already been set, and notes when the lists may show it. Both
// parts depend on the switches as they are at the time of the call.
void answer_order_slowly(Exchange& ex, const std::vector<std::string>& orders) {
  const Faults& f = media().faults;
  unsigned ms = f.slow_orders_ms;
  // Listing is counted from the answer, so the two waits add up. With slow 5000 and late 0 the
  // order is listed after 10 seconds; with slow 0 and late 8000 it is answered at once and listed
  // after 8; with 2000 and 30000 it is listed after 32.
  unsigned listing = f.list_late_ms != 0 ? f.list_late_ms : ms;
  if (ms == 0 && listing == 0) return;
  // A retry of the same order keeps the listing time of its first answer.
  for (const std::string& order : orders) media().listed_from_us.emplace(order, g_get_monotonic_time() + (gint64{ms} + listing) * 1000);
  if (ms == 0) return;
  // Keeps the message alive until the timer fires, even if the connection is gone by then.
  // answer_now releases it.
  g_object_ref(ex.msg);
  soup_server_message_pause(ex.msg);
  g_timeout_add(ms, answer_now, ex.msg);
}

// Orders without an entry, such as the seeded ones, are listed at once. An entry keeps the time it
// was given, so turning the delays off does not bring a hidden order forward.
bool order_listed(const std::string& order) {
  auto it = media().listed_from_us.find(order);
  return it == media().listed_from_us.end() || g_get_monotonic_time() >= it->second;
}

// Faults and MediaState are local to this source file, so these functions are how other code can
// read the switches.
bool media_fault_missing_intent() { return media().faults.missing_intent; }
bool media_fault_repeated_cursor() { return media().faults.repeated_cursor; }
bool media_fault_wrong_digest() { return media().faults.wrong_digest; }
bool media_fault_cloud_off() { return media().faults.cloud_off; }

void canvas_status(Exchange& ex) {
  ex.reply_json(SOUP_STATUS_OK, Json{{"schemaVersion", 1}, {"storage", "host"}});
}

// Gives only id, title and revision, ordered by id as the map is; nodes and edges come from
// canvas_project.
void canvas_projects(Exchange& ex) {
  Json list = Json::array();
  for (const auto& [id, project] : media().canvases) {
    list.push_back(Json{{"id", id}, {"title", project.value("title", "")}, {"revision", project.value("revision", 0)}});
  }
  ex.reply_json(SOUP_STATUS_OK, Json{{"schemaVersion", 1}, {"projects", list}});
}

void canvas_project(Exchange& ex) {
  auto it = media().canvases.find(ex.params.at(0));
  if (it == media().canvases.end()) return ex.reply_error(SOUP_STATUS_NOT_FOUND, "no such canvas");
  ex.reply_json(SOUP_STATUS_OK, Json{{"schemaVersion", 1}, {"project", it->second}});
}

// A save names the revision it builds on; the service stores the next one and acknowledges it.
void canvas_project_save(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  const std::string& id = ex.params.at(0);
  Json project = body->value("project", Json::object());
  std::string request = body->value("requestId", "");
  if (!project.is_object() || request.empty()) return ex.reply_error(SOUP_STATUS_BAD_REQUEST, "a project and a request id are required");
  // A canvas that does not exist yet counts as revision 0, so a save must name 0 to create it.
  // contains() keeps the check from inserting an empty canvas.
  int current = media().canvases.contains(id) ? media().canvases[id].value("revision", 0) : 0;
  if (project.value("revision", -1) != current) return ex.reply_error(SOUP_STATUS_CONFLICT, "the canvas changed elsewhere");
  // The id from the path and the new revision overwrite whatever the page put in the project, so
  // the record always agrees with its key.
  project["id"] = id;
  project["revision"] = current + 1;
  media().canvases[id] = project;
  ex.reply_json(SOUP_STATUS_OK, Json{{"schemaVersion", 1}, {"acknowledgedRevision", current + 1}, {"requestId", request}});
}

namespace {

// Builds one server-sent event with the whole job list, newest first. The blank line at the end is
// what closes an event.
std::string history_frame() {
  if (media().faults.bad_history) return "data: {\"history\":\"unexpected\"}\n\n";
  Json jobs = Json::array();
  for (auto it = media().jobs.rbegin(); it != media().jobs.rend(); ++it) {
    if (!order_listed(it->record.value("id", ""))) continue;
    Json job = job_answer(*it);
    // A chosen set of fields: title and inputs stay out of the stream, though media_jobs includes
    // them.
    jobs.push_back(Json{{"id", job["id"]}, {"requestId", job["requestId"]}, {"operation", job["operation"]}, {"status", job["status"]},
                        {"outputs", job["outputs"]}, {"error", job["error"]}, {"credits", job["credits"]}, {"createdAt", job["createdAt"]}});
  }
  return "data: " + kel::json::compact(Json{{"jobs", jobs}}) + "\n\n";
}

}  // namespace

// Passes the function rather than a finished frame, so whenever it is called the frame reflects
// the jobs of that moment.
void media_events(Exchange& ex) { open_event_stream(ex, history_frame); }

// Canvas media is kept in memory and reported as stored in the cloud, as the service does.
void canvas_media_upload(Exchange& ex) {
  gchar* name = g_uri_unescape_string(std::string(ex.request_header("X-Kelvanto-File-Name")).c_str(), nullptr);
  std::string file_name = name ? name : "";
  g_free(name);
  std::string type(ex.request_header("Content-Type"));
  std::string data = ex.request_body();
  if (file_name.empty() || data.empty()) return ex.reply_error(SOUP_STATUS_BAD_REQUEST, "a named, non-empty file is required");
  if (type.rfind("image/", 0) != 0 && type.rfind("video/", 0) != 0 && type.rfind("audio/", 0) != 0) {
    return ex.reply_error(SOUP_STATUS_UNSUPPORTED_MEDIA_TYPE, "images, videos and audio only");
  }
  std::string id = uuid();
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, data.data(), static_cast<gssize>(data.size()));
  // Built before the bytes are moved into the map, as it needs their size; the digest text is
  // copied in, then freed.
  Json answer{{"schemaVersion", 1}, {"source", "cloud"}, {"assetId", id}, {"name", file_name}, {"mimeType", type},
              {"bytes", data.size()}, {"sha256", digest}};
  g_free(digest);
  media().canvas_media[id] = CanvasMedia{type, std::move(data)};
  ex.reply_json(SOUP_STATUS_OK, answer);
}

void canvas_media_content(Exchange& ex) {
  // Serves uploads and the copies made by edited_outputs alike, with the type they were stored
  // with.
  auto it = media().canvas_media.find(ex.params.at(0));
  if (it == media().canvas_media.end()) return ex.reply_error(SOUP_STATUS_NOT_FOUND, "no such media");
  GBytes* bytes = g_bytes_new(it->second.data.data(), it->second.data.size());
  ex.reply_bytes(SOUP_STATUS_OK, it->second.type.c_str(), bytes);
  g_bytes_unref(bytes);
}

// The assistant reads images as PNG. The stand-in has no image codec: a PNG passes through and
// anything else is answered with a small grey PNG of its own.
void assistant_image_prepare(Exchange& ex) {
  static const unsigned char kGrey[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01,
      0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0x3a, 0x7e, 0x9b, 0x55, 0x00, 0x00, 0x00, 0x0a, 0x49, 0x44, 0x41,
      0x54, 0x78, 0x9c, 0x63, 0x98, 0x00, 0x00, 0x00, 0x92, 0x00, 0x91, 0x12, 0x22, 0xfb, 0x7b, 0x00, 0x00, 0x00, 0x00, 0x49,
      0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  std::string type(ex.request_header("Content-Type"));
  std::string data = ex.request_body();
  if (type.rfind("image/", 0) != 0 || data.empty()) return ex.reply_error(SOUP_STATUS_UNSUPPORTED_MEDIA_TYPE, "an image is required");
  // The grey image is static, so GLib can point at it without copying, while the request's bytes
  // must be copied. The type has to be exactly "image/png" to pass through.
  GBytes* bytes = type == "image/png" ? g_bytes_new(data.data(), data.size()) : g_bytes_new_static(kGrey, sizeof kGrey);
  ex.reply_bytes(SOUP_STATUS_OK, "image/png", bytes);
  g_bytes_unref(bytes);
}

void autoedit_voices(Exchange& ex) {
  if (!json_body(ex)) return;
  ex.reply_json(SOUP_STATUS_OK, Json{{"voices", Json::array({Json{{"id", "voice-anchor-f"}, {"name", "News anchor (female)"}},
                                                             Json{{"id", "voice-host-en"}, {"name", "Host (English)"}}})}});
}

// The scripts and keywords are made from the topic the page sends, so the same request always
// gets the same answer.
void autoedit_scripts(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  std::string topic = body->value("topic", "");
  if (topic.empty()) return ex.reply_error(SOUP_STATUS_BAD_REQUEST, "a topic is required");
  // For the topic "rain" the texts are "Opening: rain." and "Close-up: rain, in one line."
  ex.reply_json(SOUP_STATUS_OK, Json{{"scripts", Json::array({Json{{"id", "script-1"}, {"text", "Opening: " + topic + "."}},
                                                              Json{{"id", "script-2"}, {"text", "Close-up: " + topic + ", in one line."}}})}});
}

void autoedit_keywords(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  std::string topic = body->value("topic", "");
  if (topic.empty()) return ex.reply_error(SOUP_STATUS_BAD_REQUEST, "a topic is required");
  // The topic is required but does not shape the words: these three come back for any topic.
  ex.reply_json(SOUP_STATUS_OK, Json{{"keywords", Json::array({"city skyline", "evening news", "weather map"})}});
}

// A local run's record names its finished film by its local-media path.
void short_video_run(Exchange& ex) {
  const std::string& run = ex.params.at(0);
  // Any id with this prefix is answered as completed; it is not looked up among the jobs.
  if (run.rfind("run_local_", 0) != 0) return ex.reply_error(SOUP_STATUS_NOT_FOUND, "no such run");
  ex.reply_json(SOUP_STATUS_OK, Json{{"run", Json{{"id", run}, {"status", "completed"}, {"refreshed", query_value(ex, "refresh") == "1"},
                                                  {"final", "/v1/short-video/local-media/" + run + "/final/film"}}}});
}

void short_video_local_media(Exchange& ex) {
  // Only these four folders exist under a run, and each accepted path is answered by the same
  // video handler.
  static const std::set<std::string> folders{"assets", "storyboards", "videos", "final"};
  if (ex.params.at(0).rfind("run_local_", 0) != 0 || !folders.contains(ex.params.at(1))) return ex.reply_error(SOUP_STATUS_NOT_FOUND, "no such media");
  handlers::video_artifact(ex);
}

void media_faults(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  Faults& f = media().faults;
  // A switch missing from the request falls back to its present value, so a request may change one
  // and leave the others.
  f.wrong_echo = body->value("wrongEcho", f.wrong_echo);
  f.repeated_cursor = body->value("repeatedCursor", f.repeated_cursor);
  f.wrong_digest = body->value("wrongDigest", f.wrong_digest);
  f.missing_intent = body->value("missingIntent", f.missing_intent);
  f.bad_history = body->value("badHistory", f.bad_history);
  f.cloud_off = body->value("cloudOff", f.cloud_off);
  f.talking_unknown = body->value("talkingUnknown", f.talking_unknown);
  // The fallback is an unsigned number, so leaving the field out passes the check below. Negative
  // numbers, fractions and strings do not, nor does anything over ten minutes.
  const Json& slow = body->value("slowOrders", Json(f.slow_orders_ms));
  if (!slow.is_number_unsigned() || slow.get<std::uint64_t>() > 600'000) return ex.reply_error(SOUP_STATUS_BAD_REQUEST, "slowOrders must be a number of milliseconds up to 600000");
  const Json& late = body->value("listLate", Json(f.list_late_ms));
  if (!late.is_number_unsigned() || late.get<std::uint64_t>() > 600'000) return ex.reply_error(SOUP_STATUS_BAD_REQUEST, "listLate must be a number of milliseconds up to 600000");
  // Both delays are stored only after both have been checked, so a refused request never changes
  // just one of them.
  f.slow_orders_ms = slow.get<unsigned>();
  f.list_late_ms = late.get<unsigned>();
  // Answers with all the switches as they now stand, including those the request did not mention.
  ex.reply_json(SOUP_STATUS_OK, Json{{"wrongEcho", f.wrong_echo}, {"repeatedCursor", f.repeated_cursor},
                                     {"wrongDigest", f.wrong_digest}, {"missingIntent", f.missing_intent},
                                     {"badHistory", f.bad_history}, {"cloudOff", f.cloud_off}, {"talkingUnknown", f.talking_unknown},
                                     {"slowOrders", f.slow_orders_ms}, {"listLate", f.list_late_ms}});
}

}  // namespace standin::page
