/*
 * Answers the update commands: reading and switching the channel, checking for a release,
 * downloading it, installing it and dropping a pending one. Handlers take their shared states by
 * type from the call's arguments and return early when one cannot be had. Download and install
 * both ask afresh which release is offered, then let the pending state decide by version whether a
 * transfer is needed. Install goes on to verify the file, stop the local service and launch the
 * installer, restarting the service if the launch fails.
 */
#include <string>

#include "kelvanto/updater/progress.hpp"
#include "service/service.hpp"
#include "updates/updates.hpp"

namespace kel::updates {

namespace {

using kel::bridge::Answer;
using kel::bridge::Args;
using kel::bridge::Command;
using kel::bridge::Mode;
using kel::bridge::reject;
using kel::bridge::reply_null;
using kel::updater::Release;

// Shared by the get and set commands, so a successful switch answers in the same shape as a plain
// query.
Answer status_answer(const Result<UpdateChannelStatus>& status) {
  return status ? kel::bridge::reply_json(to_json(*status)) : reject(status.error());
}

Answer get_update_channel_command(Args& args) {
  auto state = args.state<UpdateChannelState>();
  if (!state) return state.error();
  return status_answer((*state)->status());
}

Answer set_update_channel_command(Args& args) {
  // The argument is converted before the state is loaded or touched.
  auto text = args.text("channel");
  if (!text) return text.error();
  auto channel = parse_channel(*text);
  // A value such as "nightly" ends here, with parse_channel's message attached to the argument's
  // name.
  if (!channel) return args.invalid("channel", channel.error());
  auto state = args.state<UpdateChannelState>();
  if (!state) return state.error();
  return status_answer((*state)->set_channel(*channel));
}

Answer clear_pending_update_command(Args& args) {
  auto pending = args.state<PendingUpdate>();
  if (!pending) return pending.error();
  (*pending)->clear();
  return reply_null();
}

// Progress travels as an event, apart from the command's answer, so it can be reported while the
// command is still running.
void send_progress(kel::fw::App& app, const kel::updater::UpdateDownloadProgress& progress) {
  app.emit("main", kel::updater::kUpdateProgressEvent, kel::updater::to_json(progress));
}

// The callback holds app by reference, so the returned object must not outlive it. Both users keep
// it as a local within the command.
kel::updater::TransferProgress new_update_progress(kel::fw::App& app) {
  kel::updater::TransferProgress progress;
  progress.send = [&app](const kel::updater::UpdateDownloadProgress& p) { send_progress(app, p); };
  return progress;
}

// The release the server offers now; "no update available" when there is none.
Result<Release> offered_release(const UpdateSettings& settings, UpdateChannelState& channel) {
  // The result has two layers: the outer one fails when the lookup fails, the inner one is empty
  // when there is no release.
  auto found = find_update(settings, channel);
  if (!found) return tl::unexpected(found.error());
  if (!*found) return fail(std::string(kNoUpdateText));
  return std::move(**found);
}

Answer check_for_update_command(Args& args) {
  auto settings = args.state<UpdateSettings>();
  if (!settings) return settings.error();
  auto channel = args.state<UpdateChannelState>();
  if (!channel) return channel.error();
  auto found = find_update(**settings, **channel);
  if (!found) return reject(found.error());
  // Finding nothing is a normal answer for a check, so it is null here, while offered_release
  // makes it an error because download and install cannot go on without a release.
  if (!*found) return reply_null();
  return kel::bridge::reply_json(to_json(UpdateInfo{(*found)->version, (*found)->notes.value_or("")}));
}

// The managed states that download_update and install_update both take, in that order.
struct DownloadStates {
  // Shared pointers keep the states alive for the whole command, including a long transfer.
  std::shared_ptr<UpdateSettings> settings;
  std::shared_ptr<UpdateChannelState> channel;
  std::shared_ptr<PendingUpdate> pending;
};

kel::bridge::Taken<DownloadStates> download_states(Args& args) {
  auto settings = args.state<UpdateSettings>();
  if (!settings) return tl::unexpected(settings.error());
  auto channel = args.state<UpdateChannelState>();
  if (!channel) return tl::unexpected(channel.error());
  auto pending = args.state<PendingUpdate>();
  if (!pending) return tl::unexpected(pending.error());
  return DownloadStates{*settings, *channel, *pending};
}

Answer download_update_command(Args& args) {
  auto states = download_states(args);
  if (!states) return states.error();
  // These names refer into states, which therefore has to stay in scope for the rest of the body.
  auto& [settings, channel, pending] = *states;
  auto release = offered_release(*settings, *channel);
  if (!release) return reject(release.error());
  auto begun = pending->begin_update_download(release->version);
  if (!begun) return reject(begun.error());
  // A release of this version that is already held needs no transfer, so the command succeeds at
  // once without sending progress.
  if (std::holds_alternative<PendingUpdate::AlreadyDownloaded>(*begun)) return reply_null();
  // Ends the download however this body is left.
  PendingUpdate::DownloadGuard guard = std::move(std::get<PendingUpdate::DownloadGuard>(*begun));

  auto progress = new_update_progress(args.app());
  auto bytes = kel::updater::update_transfer(transfer_settings(*settings), *release, progress);
  if (!bytes) return reject(bytes.error());
  // The size is read before the next line moves the bytes away; the final event still needs it.
  const std::uint64_t size = bytes->size();
  auto kept = pending->finish_update_download(release->version, std::move(*bytes));
  // The download is ended before Ready is sent, so whoever reacts to that event does not find it
  // still running. Ready is sent only if the pending state kept the file, with both counts equal
  // to the full size.
  guard.end();
  if (kept && *kept) send_progress(args.app(), {size, size, kel::updater::DownloadStage::Ready});
  return reply_null();
}

// The workflow guard, run before anything is fetched and again just before the service stops.
Status workflows_idle(const UpdateSettings& settings) {
  return kel::service::check_workflow_update_busy(settings.state_dir);
}

// Everything that can refuse the update comes before the service is stopped: idle workflows, an
// offered release, the installer file, the key and the signature. A refusal up to that point
// leaves the service running. Keep new checks above the stop, because a failure after it has to
// bring the service back.
Answer install_update_command(Args& args) {
  auto states = download_states(args);
  if (!states) return states.error();
  auto& [settings, channel, pending] = *states;
  auto server = args.state<kel::service::ServerProcess>();
  if (!server) return server.error();
  auto installer_launch = args.state<Installer>();
  if (!installer_launch) return installer_launch.error();
  const UpdateSettings& s = *settings;

  if (auto idle = workflows_idle(s); !idle) return reject(idle.error());
  auto release = offered_release(s, *channel);
  if (!release) return reject(release.error());
  auto begun = pending->begin_update_install(release->version);
  if (!begun) return reject(begun.error());
  kel::updater::InstallerFile installer;
  // Beginning an install yields either the stored installer, which is moved out here, or a guard
  // meaning the file has to be fetched now.
  if (auto* stored = std::get_if<InstallerBytes>(&*begun)) {
    installer = std::move(*stored);
  } else {
    PendingUpdate::DownloadGuard guard = std::move(std::get<PendingUpdate::DownloadGuard>(*begun));
    auto progress = new_update_progress(args.app());
    auto bytes = kel::updater::update_transfer(transfer_settings(s), *release, progress);
    // Ended before the result is examined, so a failed transfer and a good one both release the
    // download before verification starts.
    guard.end();
    if (!bytes) return reject(bytes.error());
    installer = std::move(*bytes);
  }
  // The key is optional in the settings. This test must stay ahead of the verification, which
  // dereferences it, and it refuses stored and freshly fetched installers alike.
  if (!s.public_key) return reject(kNoSigningKeyText);
  if (auto verified = kel::updater::verify_release_signature_file(installer.path(), release->signature, *s.public_key, *release);
      !verified)
    return reject(verified.error());
  // The download may have taken long: a workflow started meanwhile is caught here.
  if (auto idle = workflows_idle(s); !idle) return reject(idle.error());
  // If the stop fails, nothing is launched and only that error is answered.
  if (auto stopped = kel::service::stop_local_service(**server); !stopped) return reject(stopped.error());
  auto installed = (*installer_launch)->launch(installer.path(), release->version);
  if (installed) return reply_null();  // the program is restarting
  // The launch failed, so the service is started again. When that works, only the install's error
  // is answered, below; when it does not, both failures go into one message.
  if (auto restarted = kel::service::restart_local_service(**server); !restarted) {
    // The install's own failures already open with the sentence's head; it is said once.
    constexpr std::string_view kHead = "Update installation failed: ";
    // With the head removed if present, "disk full" and "Update installation failed: disk full"
    // both give "Update installation failed: disk full. Local service restart failed: " and the
    // restart error.
    std::string_view reason = installed.error();
    if (reason.starts_with(kHead)) reason.remove_prefix(kHead.size());
    return reject(std::string(kHead) + std::string(reason) + ". Local service restart failed: " + restarted.error());
  }
  return reject(installed.error());
}

// The failure of the update this program was started again after (it was rolled back), or null.
Answer get_update_install_failure_command(Args& args) {
  auto settings = args.state<UpdateSettings>();
  if (!settings) return settings.error();
  const auto& failure = (*settings)->install_failure;
  return failure ? kel::bridge::reply_json(kel::json::Json(*failure)) : reply_null();
}

// The Async entries look up a release and may transfer or install it; the Sync ones work only with
// local state.
constexpr Command kCommands[] = {
    {"get_update_channel", Mode::Sync, get_update_channel_command},
    {"set_update_channel", Mode::Sync, set_update_channel_command},
    {"check_for_update", Mode::Async, check_for_update_command},
    {"download_update", Mode::Async, download_update_command},
    {"install_update", Mode::Async, install_update_command},
    {"clear_pending_update", Mode::Sync, clear_pending_update_command},
    {"get_update_install_failure", Mode::Sync, get_update_install_failure_command},
};

}  // namespace

kel::bridge::CommandGroup update_commands() { return kCommands; }

}  // namespace kel::updates
