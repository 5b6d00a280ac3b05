/*
 * Keeps the short drama's subjects in memory and answers the page's requests for them: uploaded
 * assets, draft images, subject versions and registrations. An image is stored, then marked
 * prepared, and only then can a subject name it; a registration in turn needs an active subject.
 * Nothing runs in the background: drafts and registrations hold a start time, and their state is
 * worked out from the clock whenever an answer is built. The handlers share one state object, and
 * the create calls take the caller's id, so a repeated request gets back the record already
 * stored. A test switch in that state makes answers name the wrong identity.
 */
#include "page/drama_subjects.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

#include "handlers/handlers.hpp"
#include "page/event_stream.hpp"
#include "page/page_api.hpp"
#include "path_params.hpp"
#include "resources.hpp"

namespace standin::page {
namespace {

using kel::json::Json;

// The map key in SubjectState holds the id, so an Asset does not know its own. Type is the
// normalised one, and sha256 is the hex digest of data taken when it was stored.
struct Asset {
  std::string name;
  std::string type;
  std::string purpose;
  std::string data;
  std::string sha256;
  // Starts false and is set only by drama_asset_prepare; drama_subject_save refuses an image
  // without it. Images made for drafts start unprepared too.
  bool prepared = false;
};

// The asset is stored when the draft is made, so this id is known from the start; draft_record
// withholds it until the waiting time has passed. The start is monotonic time in microseconds,
// which a change to the wall clock does not move.
struct Draft {
  std::string asset;
  gint64 started_us = 0;
};

// Binds one subject version to a cloud identity. The subject field can change later through
// drama_registration_adopt, while the id, cloud_subject and start time stay as they were made.
struct Registration {
  std::string id;
  std::string subject;
  std::string cloud_subject;
  gint64 started_us = 0;
};

// Everything lives in memory for the service's lifetime, like the rest of the drama store.
struct SubjectState {
  std::map<std::string, Asset> assets;
  std::vector<Json> subjects;  // in the order they were made
  std::map<std::string, Draft> drafts;
  std::vector<Registration> registrations;
  // Affects every answer built through echo, not just one request, until drama_subject_faults
  // turns it off again.
  bool wrong_echo = false;
};

// Built on first use and shared by every handler; the references and pointers the helpers return
// point into this object.
SubjectState& state() {
  static SubjectState s;
  return s;
}

// The limit is inclusive: 33,554,432 bytes pass and one more is refused.
constexpr std::size_t kAssetLimit = 32 * 1024 * 1024;
constexpr double kDraftSeconds = 2;

// The two image-model settings drafts may be made with; the first is offered.
const std::array<Json, 2>& accepted_options() {
  static const std::array<Json, 2> options{
      Json{{"model", "subject-image-1"}, {"size", "1024x1024"}, {"quality", "standard"}},
      Json{{"model", "subject-image-1"}, {"size", "1024x1536"}, {"quality", "high"}},
  };
  return options;
}

// The identity an answer names: the one asked about, unless the test fault says otherwise.
std::string echo(const std::string& id) { return state().wrong_echo ? random_uuid() : id; }

// Checks that the value is a string before taking the reference, since get_ref throws on another
// type. Callers rely on this and call get<std::string>() only after it has returned true.
bool is_uuid(const Json& value) { return value.is_string() && param_fits(ParamKind::Uuid, value.get_ref<const std::string&>()); }

void reply_invalid(Exchange& ex, const char* message) {
  ex.reply_json(SOUP_STATUS_BAD_REQUEST, Json{{"error", message}, {"code", "drama_invalid"}});
}

void reply_missing(Exchange& ex, const char* message) {
  ex.reply_json(SOUP_STATUS_NOT_FOUND, Json{{"error", message}, {"code", "drama_not_found"}});
}

void reply_conflict(Exchange& ex, const char* message) {
  ex.reply_json(SOUP_STATUS_CONFLICT, Json{{"error", message}, {"code", "drama_conflict"}});
}

// Lower-cased text after the last dot: "take.one.WAV" gives "wav", and a name with no dot or with
// nothing after it gives an empty string.
std::string extension(const std::string& name) {
  std::size_t dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
  return ext;
}

// The audio names browsers and recorders give are stored under one type each.
std::string normalised_type(const std::string& name, std::string type) {
  // Lower-casing first lets the comparisons below match whatever case the sender used.
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
  if (type == "audio/mp3") return "audio/mpeg";
  if (type == "audio/x-wav" || type == "audio/wave" || type == "audio/vnd.wave") return "audio/wav";
  // The name decides only when the type says nothing. "take.mp3" sent as application/octet-stream
  // becomes audio/mpeg, but "photo.png" with no type stays empty and the upload then refuses it.
  if (type.empty() || type == "application/octet-stream") {
    if (extension(name) == "mp3") return "audio/mpeg";
    if (extension(name) == "wav") return "audio/wav";
  }
  return type;
}

// A UTF-8 text of `least` to `most` characters.
bool text_within(const Json& value, std::size_t least, std::size_t most) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  // The length is passed because the string may hold a NUL byte, which is refused: g_utf8_strlen
  // would stop counting there. Validation has to come first, as counting characters assumes
  // well-formed UTF-8.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) || text.find('\0') != std::string::npos) return false;
  // Counts characters and not bytes, so a name of 100 two-byte letters is 200 bytes long and still
  // fits a limit of 100.
  auto length = static_cast<std::size_t>(g_utf8_strlen(text.data(), static_cast<gssize>(text.size())));
  return length >= least && length <= most;
}

bool is_image(const std::string& type) { return type == "image/png" || type == "image/jpeg" || type == "image/webp"; }

Json asset_record(const std::string& id, const Asset& asset) {
  return Json{{"id", id}, {"name", asset.name}, {"mimeType", asset.type}, {"bytes", asset.data.size()}, {"sha256", asset.sha256}, {"purpose", asset.purpose}};
}

// What a subject or draft records of an asset, so the page can check the bytes it reads.
Json media_record(const std::string& id, const Asset& asset) {
  return Json{{"assetId", id}, {"mimeType", asset.type}, {"bytes", asset.data.size()}, {"sha256", asset.sha256}};
}

std::string store_asset(std::string name, std::string type, std::string purpose, std::string data) {
  // The digest is taken before data is moved into the Asset, which would leave nothing to hash.
  // The Asset copies the digest text, so the GLib string can be freed afterwards.
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, data.data(), static_cast<gssize>(data.size()));
  std::string id = random_uuid();
  state().assets[id] = Asset{std::move(name), std::move(type), std::move(purpose), std::move(data), digest, false};
  g_free(digest);
  return id;
}

// Returns a pointer into the vector, so an edit through it changes the stored document. Adding a
// subject may move the elements, so don't keep the pointer across a push_back.
Json* find_subject(const std::string& id) {
  auto it = std::find_if(state().subjects.begin(), state().subjects.end(), [&](const Json& s) { return s["id"] == id; });
  return it == state().subjects.end() ? nullptr : &*it;
}

// A subject version another version replaced.
bool superseded(const std::string& id) {
  // Reading through a const Json needs each key to be there. drama_subject_save guarantees that by
  // writing previousId even when it is null, and null equals no id.
  return std::any_of(state().subjects.begin(), state().subjects.end(), [&](const Json& s) { return s["value"]["previousId"] == id; });
}

// Looks through all versions, replaced and archived ones included, so an old version keeps its
// picture and sound from being deleted.
bool asset_in_use(const std::string& id) {
  return std::any_of(state().subjects.begin(), state().subjects.end(), [&](const Json& s) {
    const Json& v = s["value"];
    // Voice is null for a subject without one, so it must be seen to be an object before its
    // assetId is read.
    return v["image"]["assetId"] == id || (v["voice"].is_object() && v["voice"]["assetId"] == id);
  });
}

// Works on a copy: the schema version and the possibly false id reach the answer but never the
// stored document.
Json document_answer(const Json& doc, const std::string& id) {
  Json out = doc;
  out["schemaVersion"] = 1;
  out["id"] = echo(id);
  return out;
}

// A registration moves on by the clock: queued, reviewing, processing, then ready.
const char* registration_state(const Registration& r) {
  // Microseconds to seconds. The bounds are ages since the start, not lengths of each step: at 3
  // seconds the state is "processing", and from 4 seconds on it stays "ready".
  double age = static_cast<double>(g_get_monotonic_time() - r.started_us) / 1e6;
  if (age < 1) return "queued";
  if (age < 2.5) return "reviewing";
  if (age < 4) return "processing";
  return "ready";
}

// The position in the order, counted from 1, so the number only grows as a registration advances:
// "processing" is 3. The array holds std::string so that find compares text and not pointers.
int registration_sequence(const Registration& r) {
  static const std::array<std::string, 4> order{"queued", "reviewing", "processing", "ready"};
  return static_cast<int>(std::find(order.begin(), order.end(), registration_state(r)) - order.begin()) + 1;
}

Json registration_record(const Registration& r) {
  Json out{{"id", r.id}, {"subjectId", r.subject}, {"state", registration_state(r)}, {"sequence", registration_sequence(r)}};
  // The cloud identity is chosen when the registration is made but shown only once it is ready.
  if (out["state"] == "ready") out["cloudSubjectId"] = r.cloud_subject;
  return out;
}

Registration* find_registration(const std::string& id) {
  auto it = std::find_if(state().registrations.begin(), state().registrations.end(), [&](const Registration& r) { return r.id == id; });
  return it == state().registrations.end() ? nullptr : &*it;
}

Json registration_answer(const Registration& r) {
  Json record = registration_record(r);
  // Only answers about a single registration pass through echo; registration_list uses the records
  // directly, so lists and events keep the true ids even with the fault on.
  record["id"] = echo(r.id);
  return Json{{"schemaVersion", 1}, {"registration", record}};
}

Json registration_list() {
  Json list = Json::array();
  for (const Registration& r : state().registrations) list.push_back(registration_record(r));
  return Json{{"schemaVersion", 1}, {"registrations", list}};
}

Json draft_record(const std::string& id, const Draft& draft) {
  double age = static_cast<double>(g_get_monotonic_time() - draft.started_us) / 1e6;
  Json out{{"id", echo(id)}, {"state", age < kDraftSeconds ? "generating" : "ready"}};
  // The asset record appears only when the state is "ready", so its presence and the state agree
  // within one answer.
  if (out["state"] == "ready") {
    out["asset"] = media_record(draft.asset, state().assets.at(draft.asset));
  }
  return Json{{"schemaVersion", 1}, {"draft", out}};
}

}  // namespace

// Returns null when the list is acceptable, otherwise the message to send. A missing list is fine,
// but null or any other non-array is refused. 100 entries pass and 101 do not; only the form of
// each id is checked, not whether such a subject exists.
const char* story_subjects_problem(const Json& doc) {
  auto it = doc.find("storySubjects");
  if (it == doc.end()) return nullptr;
  if (!it->is_array() || it->size() > 100 || !std::all_of(it->begin(), it->end(), is_uuid)) return "Invalid or oversized short-drama collection.";
  return nullptr;
}

// ---- Assets ----

void drama_asset_upload(Exchange& ex) {
  std::string name = query_value(ex, "name");
  std::string type = normalised_type(name, query_value(ex, "type"));
  std::string data = ex.request_body();
  // The name limit is in bytes, unlike the character counts of text_within.
  if (name.empty() || name.size() > 255 || data.empty()) return reply_invalid(ex, "A named, non-empty file is required.");
  if (data.size() > kAssetLimit) return ex.reply_json(SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, Json{{"error", "The file exceeds the upload limit."}, {"code", "drama_too_large"}});
  // rfind with position 0 is a prefix test, so any audio type is accepted, while images are
  // limited to the three that is_image knows.
  if (!is_image(type) && type.rfind("audio/", 0) != 0) return reply_invalid(ex, "Subjects take PNG, JPEG or WebP images and audio files.");
  // Data is moved away here, so the emptiness and size checks must stay above. The name is copied
  // because it is needed again below.
  std::string id = store_asset(name, type, query_value(ex, "purpose"), std::move(data));
  Json record = asset_record(id, state().assets.at(id));
  // The service made the id itself, so the caller has nothing to compare it with. The fault
  // therefore alters the name, which the caller did send.
  if (state().wrong_echo) record["name"] = "renamed-" + name;
  ex.reply_json(SOUP_STATUS_OK, Json{{"schemaVersion", 1}, {"asset", record}});
}

// Images are checked and kept for registration before a subject may use them.
void drama_asset_prepare(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  const std::string& id = ex.params.at(0);
  auto it = state().assets.find(id);
  if (it == state().assets.end()) return reply_missing(ex, "No such asset.");
  if (!is_image(it->second.type)) return reply_invalid(ex, "Only images can be prepared for a subject.");
  // Nothing sets this back, so preparing the same image twice gives the same result.
  it->second.prepared = true;
  ex.reply_json(SOUP_STATUS_OK, Json{{"schemaVersion", 1}, {"id", echo(id)}, {"state", "prepared"}});
}

void drama_asset_delete(Exchange& ex) {
  const std::string& id = ex.params.at(0);
  if (!state().assets.contains(id)) return reply_missing(ex, "No such asset.");
  // Must come before the erase: subjects hold only the asset's id and a few facts about it, and
  // the bytes live solely in the asset map.
  if (asset_in_use(id)) return reply_conflict(ex, "This asset is used by a subject.");
  state().assets.erase(id);
  ex.reply_json(SOUP_STATUS_OK, Json{{"schemaVersion", 1}, {"id", echo(id)}, {"state", "deleted"}});
}

void drama_asset_content(Exchange& ex) {
  auto it = state().assets.find(ex.params.at(0));
  // An id unknown here is not answered as missing but passed on to the video artifact handler,
  // which gives the reply.
  if (it == state().assets.end()) return handlers::video_artifact(ex);
  // g_bytes_new copies the data, so these bytes do not depend on the asset staying in the map. The
  // unref below gives up this function's own reference.
  GBytes* bytes = g_bytes_new(it->second.data.data(), it->second.data.size());
  ex.reply_bytes(SOUP_STATUS_OK, it->second.type.c_str(), bytes);
  g_bytes_unref(bytes);
}

// ---- Draft subject images ----

void drama_draft_view_options(Exchange& ex) {
  ex.reply_json(SOUP_STATUS_OK, Json{{"schemaVersion", 1}, {"options", accepted_options()[0]}});
}

// A draft is "generating" for two seconds, then "ready" with the image it made.
void drama_draft_view_create(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  const Json id = body->value("id", Json());
  const Json prompt = body->value("prompt", Json());
  const Json options = body->value("options", Json());
  if (!is_uuid(id)) return reply_invalid(ex, "Invalid short-drama identity.");
  if (!text_within(prompt, 1, 4000)) return reply_invalid(ex, "Invalid or oversized short-drama text.");
  // The settings must equal one of the accepted objects as a whole; a missing size or an
  // additional key is refused.
  if (std::find(accepted_options().begin(), accepted_options().end(), options) == accepted_options().end()) {
    return reply_invalid(ex, "Subject image settings are unavailable.");
  }
  const std::string key = id.get<std::string>();
  // A repeated id keeps its first image and start time, so asking again does not restart the wait,
  // even with a different prompt. The request must still pass the checks above.
  if (!state().drafts.contains(key)) {
    GBytes* image = builtin_file("subject-draft.png");
    // Leaves before anything is stored, so a failed request leaves no half-made draft behind its
    // id.
    if (!image) return ex.reply_error(SOUP_STATUS_INTERNAL_SERVER_ERROR, "the draft image is missing from this build");
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(image, &size));
    // The std::string copies the bytes while the image is still held; data points into it and must
    // not be used after the unref.
    std::string asset = store_asset("draft-" + key + ".png", "image/png", "draft-view", std::string(data, size));
    g_bytes_unref(image);
    state().drafts[key] = Draft{asset, g_get_monotonic_time()};
  }
  ex.reply_json(SOUP_STATUS_OK, draft_record(key, state().drafts[key]));
}

void drama_draft_view(Exchange& ex) {
  auto it = state().drafts.find(ex.params.at(0));
  if (it == state().drafts.end()) return reply_missing(ex, "No such draft.");
  ex.reply_json(SOUP_STATUS_OK, draft_record(it->first, it->second));
}

// ---- Subjects ----

void drama_subjects(Exchange& ex) {
  ex.reply_json(SOUP_STATUS_OK, Json{{"schemaVersion", 1}, {"subjects", state().subjects}});
}

// Subjects are versioned by replacement: each version is its own document of revision 1, and a
// new one names the version it replaces.
void drama_subject_save(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  const Json id = body->value("id", Json());
  if (!is_uuid(id)) return reply_invalid(ex, "Invalid short-drama identity.");
  const std::string key = id.get<std::string>();
  // This comes before the other checks, so a retried save gets the stored document whatever else
  // it sends, even if that version has since been replaced. It also means an existing version
  // cannot be edited through this call.
  if (Json* existing = find_subject(key)) return ex.reply_json(SOUP_STATUS_OK, document_answer(*existing, key));
  const Json name = body->value("name", Json());
  const Json description = body->value("description", Json(""));
  const std::string role = body->value("role", "");
  if (!text_within(name, 1, 100) || !text_within(description, 0, 2000)) {
    return reply_invalid(ex, "Invalid or oversized short-drama text.");
  }
  if (role != "character" && role != "scene" && role != "prop") return reply_invalid(ex, "Expected a short-drama document.");
  const Json image = body->value("imageAssetId", Json());
  // A malformed id is turned into end(), so malformed, unknown and unprepared images all get the
  // same refusal below.
  auto picture = is_uuid(image) ? state().assets.find(image.get<std::string>()) : state().assets.end();
  if (picture == state().assets.end() || !picture->second.prepared) return reply_invalid(ex, "Invalid short-drama identity.");
  Json voice = nullptr;
  const Json voice_id = body->value("voiceAssetId", Json());
  // A missing voiceAssetId and an explicit null both mean no voice, which is stored as null.
  // Anything else must name a stored audio asset; sound needs no preparing.
  if (!voice_id.is_null()) {
    auto sound = is_uuid(voice_id) ? state().assets.find(voice_id.get<std::string>()) : state().assets.end();
    if (sound == state().assets.end() || sound->second.type.rfind("audio/", 0) != 0) return reply_invalid(ex, "Invalid short-drama identity.");
    voice = media_record(sound->first, sound->second);
  }
  const Json previous = body->value("previousId", Json());
  if (!previous.is_null()) {
    // The previous version must already exist, and the new one is not stored yet, so it cannot
    // name itself. The chain of versions therefore has no loops, which the walk in
    // drama_registration_adopt needs in order to end.
    if (!is_uuid(previous) || !find_subject(previous.get<std::string>())) return reply_invalid(ex, "Invalid short-drama identity.");
    // Each version has at most one successor. If B replaced A, a later C that names A is refused
    // and has to name B.
    if (superseded(previous.get<std::string>())) return reply_conflict(ex, "This subject changed elsewhere.");
  }
  // The image and voice records are copies of the type, size and digest at this moment, next to
  // the asset id.
  Json doc{{"kind", "subject"}, {"id", key}, {"revision", 1},
           {"value", Json{{"name", name}, {"role", role}, {"description", description}, {"image", media_record(picture->first, picture->second)}, {"voice", voice},
                          {"previousId", previous}, {"lifecycle", "active"}, {"createdAt", utc_now_text()}}}};
  state().subjects.push_back(doc);
  ex.reply_json(SOUP_STATUS_OK, document_answer(doc, key));
}

// Edits the stored version in place, leaving its revision at 1 and its neighbours in the chain
// untouched. Repeating an action gives the same result.
void drama_subject_lifecycle(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  const Json id = body->value("id", Json());
  const std::string action = body->value("action", "");
  if (!is_uuid(id)) return reply_invalid(ex, "Invalid short-drama identity.");
  if (action != "archive" && action != "restore") return reply_invalid(ex, "Expected a short-drama document.");
  Json* subject = find_subject(id.get<std::string>());
  if (!subject) return reply_missing(ex, "No such subject.");
  (*subject)["value"]["lifecycle"] = action == "archive" ? "archived" : "active";
  ex.reply_json(SOUP_STATUS_OK, document_answer(*subject, id.get<std::string>()));
}

void drama_subject_document(Exchange& ex) {
  const std::string& id = ex.params.at(0);
  Json* subject = find_subject(id);
  if (!subject) return reply_missing(ex, "No such subject.");
  ex.reply_json(SOUP_STATUS_OK, document_answer(*subject, id));
}

// ---- Registrations ----

void drama_registrations(Exchange& ex) { ex.reply_json(SOUP_STATUS_OK, registration_list()); }

void drama_registration_create(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  const Json id = body->value("id", Json());
  const Json subject = body->value("subjectId", Json());
  if (!is_uuid(id) || !is_uuid(subject)) return reply_invalid(ex, "Invalid short-drama identity.");
  // As with saving a subject, a known registration id wins before the subject is looked at, so a
  // retry succeeds even if the subject was archived in between.
  if (Registration* existing = find_registration(id.get<std::string>())) return ex.reply_json(SOUP_STATUS_OK, registration_answer(*existing));
  Json* doc = find_subject(subject.get<std::string>());
  if (!doc) return reply_missing(ex, "No such subject.");
  // Checked only when a registration is made; archiving the subject later does not stop or remove
  // it.
  if ((*doc)["value"]["lifecycle"] != "active") return reply_conflict(ex, "Restore this subject before registering it.");
  // The match is on the exact version id, so a registration held by an earlier version does not
  // block this one.
  if (std::any_of(state().registrations.begin(), state().registrations.end(), [&](const Registration& r) { return r.subject == subject.get_ref<const std::string&>(); })) {
    return reply_conflict(ex, "This subject is already registered.");
  }
  state().registrations.push_back(Registration{id.get<std::string>(), subject.get<std::string>(), random_uuid(), g_get_monotonic_time()});
  ex.reply_json(SOUP_STATUS_OK, registration_answer(state().registrations.back()));
}

// Changes nothing: the clock alone moves the state, and this reads it at the moment of asking.
void drama_registration_query(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  Registration* r = find_registration(ex.params.at(0));
  if (!r) return reply_missing(ex, "No such registration.");
  ex.reply_json(SOUP_STATUS_OK, registration_answer(*r));
}

// A ready registration carries over to a later version of its subject, so a renamed or
// re-described subject does not have to be registered again.
void drama_registration_adopt(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  Registration* r = find_registration(ex.params.at(0));
  if (!r) return reply_missing(ex, "No such registration.");
  const Json subject = body->value("subjectId", Json());
  if (!is_uuid(subject)) return reply_invalid(ex, "Invalid short-drama identity.");
  // The std::string makes this a comparison of text; two const char pointers would be compared by
  // address.
  if (std::string(registration_state(*r)) != "ready") return reply_conflict(ex, "This registration is not ready yet.");
  std::string walk = subject.get<std::string>();
  // Goes back from the requested version through previousId until it meets the registered one.
  // With A replaced by B and B by C, a registration on A asked to adopt C walks C, B, A and
  // matches. The other way round, from A to a registration on C, previousId is null, walk becomes
  // empty, no subject is found and the request is refused.
  for (Json* doc = find_subject(walk); doc && walk != r->subject;) {
    const Json& previous = (*doc)["value"]["previousId"];
    walk = previous.is_string() ? previous.get<std::string>() : "";
    doc = find_subject(walk);
  }
  if (walk != r->subject) return reply_conflict(ex, "This registration belongs to another subject.");
  // Only the subject changes. The start time and cloud identity stay, so the registration remains
  // ready under the same cloudSubjectId.
  r->subject = subject.get<std::string>();
  ex.reply_json(SOUP_STATUS_OK, registration_answer(*r));
}

void drama_registration_events(Exchange& ex) {
  // Each message carries the whole list and not a change, so a reader can replace what it holds.
  // The blank line ends a server-sent event, and the JSON has to stay on one line to fit a single
  // data field.
  open_event_stream(ex, [] { return "data: " + kel::json::compact(registration_list()) + "\n\n"; });
}

void drama_subject_faults(Exchange& ex) {
  auto body = json_body(ex);
  if (!body) return;
  // A body without wrongEcho leaves the setting alone, so an empty object just reads it back.
  state().wrong_echo = body->value("wrongEcho", state().wrong_echo);
  ex.reply_json(SOUP_STATUS_OK, Json{{"wrongEcho", state().wrong_echo}});
}

}  // namespace standin::page
