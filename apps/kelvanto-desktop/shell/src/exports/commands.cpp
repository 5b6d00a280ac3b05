/*
 * Answers the page's calls to save, open and fetch results. Handlers decode their arguments, and
 * the video, knowledge and save ones refuse a caller other than the main window. Slow work then
 * leaves the handler either as a job whose result is the answer, or as a deferred reply completed
 * from a save dialog's callback. A video export runs begin, append, then finish or abort, tied
 * together by the receipt that begin returns. The shared VideoExports state holds these sessions
 * and the saved paths that open_saved_video later resolves.
 */
#include "exports/exports.hpp"

#include "bridge/jobs.hpp"
#include "desktop/platform_services.hpp"
#include "exports/knowledge_export.hpp"
#include "exports/media_artifact.hpp"
#include "exports/result_saving.hpp"
#include "exports/save_dialog.hpp"
#include "kelvanto/core/utf8.hpp"
#include "service/service_process.hpp"

namespace kel::exports {

namespace {

namespace fs = std::filesystem;

using kel::bridge::Answer;
using kel::bridge::answer_from_job;
using kel::bridge::answer_guarded;
using kel::bridge::Args;
using kel::bridge::Command;
using kel::bridge::Mode;
using kel::bridge::reject;
using kel::bridge::reply_json;
using kel::bridge::reply_null;

constexpr std::string_view kMainLabel = "main";

// Goes by the caller's label; window_label serves here only to give dialogs an owner.
bool from_main(const Args& args) { return args.caller().label == kMainLabel; }

// Success becomes null, and a failure rejects with the status's own text.
Answer status_answer(const Status& status) { return status ? reply_null() : reject(status.error()); }

// ---- Video exports --------------------------------------------------------------------------

Answer begin_video_export_command(Args& args) {
  // Decoded before the window check, so a missing name is answered with its decoding error and not
  // the general save sentence.
  auto name = args.text("name");
  if (!name) return name.error();
  // A wrong window and a bad name share one sentence: the page can't tell them apart.
  if (!from_main(args) || !check_video_export_name(*name)) return reject(kCouldNotSaveVideo);
  auto exports = args.state<VideoExports>();
  if (!exports) return exports.error();
  // "clip.zip" gives the zip filter; every other name that passed the check gets mp4.
  const std::string extension = name->ends_with(".zip") ? "zip" : "mp4";
  fw::DialogOptions options;
  options.owner = args.caller().window_label;
  options.default_name = *name;
  options.filters = {{extension, {extension}}};
  fw::Reply reply = args.defer_reply();
  // The callback may run after this handler has returned, so it holds the reply and the shared
  // exports by value and nothing of args.
  save_dialog_then(args.app(), std::move(options), [reply, exports = *exports](Chosen chosen) {
    answer_guarded(reply, reject(kCouldNotSaveVideo), [&]() -> Answer {
      // Cancelling is not an error: no session begins, and the page gets null where a receipt
      // would be.
      if (!chosen) return reply_null();
      auto receipt = begin_video_export_job(*exports, *chosen);
      return receipt ? reply_json(*receipt) : reject(receipt.error());
    });
  });
  // The receipt or the rejection travels through the deferred reply, so this null is not the
  // outcome of the export.
  return reply_null();
}

Answer append_video_export_command(Args& args) {
  auto exports = args.state<VideoExports>();
  if (!exports) return exports.error();
  auto receipt = args.text("receipt");
  if (!receipt) return receipt.error();
  // Only looks at the bytes, so that their size can be judged before they are taken.
  auto bytes = args.bytes("bytes");
  if (!bytes) return bytes.error();
  if (!from_main(args)) return reject(kCouldNotSaveVideo);
  // A slice larger than any export takes is refused untaken (as an empty one is): taken, its
  // bytes would be given back here on the main loop, which hundreds of MiB hold for a while.
  if (bytes->size() > kMaxVideoSlice) return status_answer(append_video_export(**exports, *receipt, {}));
  auto taken = args.take_bytes("bytes");
  if (!taken) return taken.error();
  // On a slow disk the slice waits beside the export's queue and is answered once it is taken:
  // the page's next slice waits for that, the main loop for nothing.
  const auto wait = [&args]() -> PendingVideoExport::SliceTaken {
    // The reply is deferred only if append_video_export calls wait; otherwise the returned status
    // is the answer. Since wait refers to args, it must be called before this handler returns,
    // while the inner callable holds just the reply and may live longer.
    fw::Reply reply = args.defer_reply();
    return [reply](bool queued) { reply(queued ? reply_null() : reject(kCouldNotSaveVideo)); };
  };
  return status_answer(append_video_export(**exports, *receipt, std::move(*taken), wait));
}

Answer finish_video_export_command(Args& args) {
  auto exports = args.state<VideoExports>();
  if (!exports) return exports.error();
  auto receipt = args.text("receipt");
  if (!receipt) return receipt.error();
  if (!from_main(args)) return reject(kCouldNotSaveVideo);
  // Ownership of the session passes from the shared state to this call.
  auto entry = take_video_export(**exports, *receipt);
  if (!entry) return reject(entry.error());
  // A lambda holding a unique_ptr can't be copied; the shared_ptr around it makes the job
  // copyable.
  auto owned = std::make_shared<std::unique_ptr<PendingVideoExport>>(std::move(*entry));
  return answer_from_job(args, reject(kCouldNotSaveVideo), [owned, exports = *exports]() -> Answer {
    // Copied out first: the next line moves the export away and leaves the pointer null.
    const fs::path destination = (*owned)->destination();
    auto saved = finish_video_export_job(std::move(*owned));
    if (!saved) return reject(saved.error());
    // Recorded only once the export has finished, so a failed one never becomes openable. A failed
    // recording rejects the call here, whereas save_result ignores it.
    if (auto recorded = record_saved_video(*exports, destination); !recorded) return reject(recorded.error());
    return reply_json(*saved);
  });
}

Answer abort_video_export_command(Args& args) {
  auto exports = args.state<VideoExports>();
  if (!exports) return exports.error();
  auto receipt = args.text("receipt");
  if (!receipt) return receipt.error();
  if (!from_main(args)) return reject(kCouldNotSaveVideo);
  // Done within the handler itself, with no job as in finish.
  return status_answer(abort_video_export(**exports, *receipt));
}

Answer open_saved_video_command(Args& args) {
  auto exports = args.state<VideoExports>();
  if (!exports) return exports.error();
  auto path = args.text("path");
  if (!path) return path.error();
  auto folder = args.boolean("folder");
  if (!folder) return folder.error();
  if (!from_main(args)) return reject(kCouldNotSaveVideo);
  // What gets opened is the target resolved against VideoExports, not the path as the page sent
  // it. Finish and save_media_result record into that same state.
  auto target = resolve_saved_video(**exports, *path, *folder);
  if (!target) return reject(target.error());
  auto platform = args.state<desktop::DesktopPlatform>();
  if (!platform) return platform.error();
  // The job keeps its own share of the opener, so it needs neither args nor the platform object.
  auto opener = (*platform)->opener;
  return answer_from_job(args, reject(kCouldNotOpenSavedVideo), [opener, target = *target]() -> Answer {
    return opener->open(target.string()) ? reply_null() : reject(kCouldNotOpenSavedVideo);
  });
}

// ---- Reading artifacts and knowledge originals ----------------------------------------------

Answer read_video_artifact_command(Args& args) {
  auto server = args.state<service::ServerProcess>();
  if (!server) return server.error();
  auto path = args.text("path");
  if (!path) return path.error();
  auto identity = args.text("identity");
  if (!identity) return identity.error();
  auto max_bytes = args.optional_u64("maxBytes");
  if (!max_bytes) return max_bytes.error();
  if (!from_main(args)) return reject(kCouldNotLoadVideo);
  // The download holds a thread for as long as it runs: the blocking pool's, not a task's.
  return answer_from_job(args, reject(kCouldNotLoadVideo), [server = *server, path = *path, identity = *identity, max = *max_bytes,
                                sink = args.raw_sink()]() -> Answer {
    // The sink is passed as a bare pointer; the job's capture keeps it alive throughout the
    // download.
    auto body = read_video_artifact(*server, path, identity, max, sink.get());
    if (!body) return reject(body.error());
    // A body already sent through the sink is answered with a marker alone; otherwise the
    // collected bytes are moved into the answer.
    return body->streamed ? Answer::streamed() : Answer::raw(std::move(body->bytes));
  });
}

Answer export_knowledge_original_command(Args& args) {
  auto server = args.state<service::ServerProcess>();
  if (!server) return server.error();
  auto kind = args.text("kind");
  if (!kind) return kind.error();
  auto id = args.text("id");
  if (!id) return id.error();
  auto name = args.text("name");
  if (!name) return name.error();
  auto identity = args.text("identity");
  if (!identity) return identity.error();
  auto open = args.boolean("open");
  if (!open) return open.error();
  if (!from_main(args)) return reject(kKnowledgeMainOnly);
  // Checked before any dialog or request, because kind and id become part of the request path and
  // name becomes a file name.
  if (auto checked = check_knowledge_original(*kind, *id, *name); !checked) return reject(checked.error());

  auto platform = args.state<desktop::DesktopPlatform>();
  if (!platform) return platform.error();
  fw::App& app = args.app();
  // Both routes below share this fetch and write. It may run after the handler has returned, so
  // all but the app is captured by value, and the app must outlive the callback.
  auto finish = [&app, opener = (*platform)->opener, server = *server, kind = *kind, id = *id, name = *name, identity = *identity](const Chosen& destination) {
    auto bytes = fetch_knowledge_original(*server, kind, id, identity);
    if (!bytes) return reject(bytes.error());
    return status_answer(write_knowledge_original_job(app.local_data_dir(), destination, name, *bytes, *opener));
  };
  // Without a destination, the write makes its own copy under the local data folder and opens it;
  // no dialog is shown.
  if (*open) return answer_from_job(args, reject(kKnowledgeWrite), [finish] { return finish(std::nullopt); });
  fw::DialogOptions options;
  options.owner = args.caller().window_label;
  options.default_name = *name;
  fw::Reply reply = args.defer_reply();
  save_dialog_then(app, std::move(options), [reply, finish](const Chosen& chosen) {
    // A cancelled dialog sends no request.
    answer_guarded(reply, reject(kKnowledgeWrite), [&] { return chosen ? finish(chosen) : reply_null(); });
  });
  return reply_null();
}

// ---- Saving results -----------------------------------------------------------------------

using Check = Result<std::string> (*)(std::string_view name, std::string_view content);

// The content as the checks and the write read it, without a copy.
std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  // The view points into the vector, so it is valid only while that vector is alive and unchanged.
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
std::string_view as_text(const std::string& text) { return text; }

// What a save is done with, written or refused: bytes go a few MiB at a time (a text is small).
void let_go(fw::Bytes& bytes) { fw::release_bytes(bytes); }
// Lets the shared template call let_go for a text too, where nothing needs releasing.
void let_go(std::string&) {}

// The shared flow: window, checks, dialog, then the write as a blocking job. `saved`: where a
// written media result is recorded, so the page may open it again in this run.
// `content` is a page's text or the call's own bytes, kept (not copied) until the write.
template <class Content>
Answer save_result(Args& args, const ResultKind& kind, Check check, Content content, bool answer_path,
                   std::shared_ptr<VideoExports> saved = nullptr) {
  // Content was handed over by value, so each refusal before the dialog has to release it here;
  // past that point the callback does so.
  if (!from_main(args)) {
    let_go(content);
    return reject(kind.window_sentence);
  }
  // Used without a test: the three callers have already returned if the name is missing, and a new
  // caller must do the same.
  auto name = args.text("name");
  // The check judges name and content together and yields the extension, which becomes the
  // dialog's only filter.
  auto extension = check(*name, as_text(content));
  if (!extension) {
    let_go(content);
    return reject(extension.error());
  }
  fw::DialogOptions options;
  options.owner = kind.owned_dialog ? args.caller().window_label : std::string();
  options.default_name = *name;
  options.filters = {{*extension, {*extension}}};
  fw::Reply reply = args.defer_reply();
  // The callback owns the content and is mutable so that it can release it. It holds `kind` by
  // reference, so callers must pass an object that outlives the dialog, as the constants below do.
  save_dialog_then(args.app(), std::move(options),
                   [reply, &kind, answer_path, saved, content = std::move(content)](Chosen chosen) mutable {
                     answer_guarded(reply, reject(kind.save_failed_sentence), [&]() -> Answer {
                       // The cancelled answer matches the successful one: null where a path is
                       // expected, false where true is.
                       if (!chosen) return Answer::value(answer_path ? "null" : "false");
                       if (auto written = write_saved_result(kind, *chosen, as_text(content)); !written)
                         return reject(written.error());
                       // The file is whole on disk; a path that cannot be recorded only stays unopenable.
                       if (saved) (void)record_saved_video(*saved, *chosen);
                       // A path may hold bytes that are not UTF-8, which JSON text can't carry, so
                       // they are replaced in the answer; the file and the recorded path keep the
                       // real name.
                       return answer_path ? reply_json(utf8_lossy(chosen->string())) : Answer::value("true");
                     });
                     // Released last, on success, failure and cancel alike, since the write reads
                     // the content through a view.
                     let_go(content);
                   });
  return reply_null();
}


Answer save_media_result_command(Args& args) {
  auto name = args.text("name");
  if (!name) return name.error();
  auto bytes = args.take_bytes("bytes");
  if (!bytes) return bytes.error();
  auto exports = args.state<VideoExports>();
  if (!exports) return exports.error();
  // Media is the one result whose path is returned and recorded, so it alone passes the exports
  // along.
  return save_result(args, kMediaResult, check_media_result, std::move(*bytes), true, *exports);
}

Answer save_contract_file_command(Args& args) {
  auto name = args.text("name");
  if (!name) return name.error();
  auto bytes = args.take_bytes("bytes");
  if (!bytes) return bytes.error();
  // The page learns only true or false, and the file is not recorded for reopening.
  return save_result(args, kContractFile, check_contract_file, std::move(*bytes), false);
}

Answer save_transcript_command(Args& args) {
  auto name = args.text("name");
  if (!name) return name.error();
  auto text = args.content_text("text");
  if (!text) return text.error();
  return save_result(args, kTranscript, check_transcript, std::move(*text), false);
}

// ---- Contract portal ----------------------------------------------------------------------

Answer open_contract_portal_command(Args& args) {
  auto entry = args.record<ContractPortalEntry>("entry", decode_contract_portal_entry);
  if (!entry) return entry.error();
  // The policy is checked inside this call, so a well-formed entry can still be rejected with a
  // policy sentence.
  auto opened = open_contract_portal(args.app(), *entry);
  return opened ? reply_json(*opened) : reject(opened.error());
}

// Each row ties the name the page calls to its mode and handler. Append is Sync and runs on the
// main loop, which is why it hands over a wait callback instead of blocking on a slow disk.
constexpr Command kCommands[] = {
    {"begin_video_export", Mode::Async, begin_video_export_command},
    {"append_video_export", Mode::Sync, append_video_export_command},
    {"finish_video_export", Mode::Async, finish_video_export_command},
    {"abort_video_export", Mode::Sync, abort_video_export_command},
    {"open_saved_video", Mode::Async, open_saved_video_command},
    {"read_video_artifact", Mode::Async, read_video_artifact_command},
    {"export_knowledge_original", Mode::Async, export_knowledge_original_command},
    {"save_media_result", Mode::Async, save_media_result_command},
    {"save_contract_file", Mode::Async, save_contract_file_command},
    {"save_transcript", Mode::Async, save_transcript_command},
    {"open_contract_portal", Mode::Async, open_contract_portal_command},
};

}  // namespace

// The table has static storage, so a group that refers to it stays valid for the whole run.
kel::bridge::CommandGroup exports_commands() { return kCommands; }

}  // namespace kel::exports
