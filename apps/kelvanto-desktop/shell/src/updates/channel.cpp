/*
 * Keeps the user's choice between stable and beta updates in a small JSON file and in memory.
 * Loading runs from file text through a strict decoder to a check on who may use beta. A change
 * runs the other way: it is encoded, written to disk, and only then copied into memory. The state
 * object loads lazily under one mutex, and its public calls then take a second lock on the loaded
 * value.
 */
#include "updates/channel.hpp"

#include <array>
#include <system_error>

#include "kelvanto/core/atomic_write.hpp"
#include "kelvanto/core/fs.hpp"
#include "kelvanto/core/state_dir.hpp"

namespace kel::updates {

namespace {
using kel::json::Node;
}

std::string_view channel_text(Channel channel) { return channel == Channel::Beta ? "beta" : "stable"; }

Result<Channel> parse_channel(std::string_view text) {
  if (text == "stable") return Channel::Stable;
  if (text == "beta") return Channel::Beta;
  // The text carries no position or argument name, because callers add their own:
  // decode_preference ties it to the end of the JSON value, set_update_channel_command to its
  // argument.
  return fail("unknown variant `" + std::string(text) + "`, expected `stable` or `beta`");
}

// Both members are written even when they hold defaults, in the spelling parse_channel accepts, so
// decode_preference can read the result back.
std::string encode_preference(const Preference& preference) {
  kel::json::Json out;
  out["channel"] = std::string(channel_text(preference.channel));
  out["tester"] = preference.tester;
  return kel::json::compact(out);
}

Result<Preference> decode_preference(std::string_view text) {
  auto root = kel::json::parse(text);
  if (!root) return fail(root.error());
  // Valid JSON of another kind, such as a bare "beta", is refused before its members are looked
  // at.
  if (root->kind != kel::json::Kind::Object) return fail(kel::json::invalid_type(*root, "struct Preference"));
  // The file is ours alone: a member we do not know means someone else wrote it.
  for (const auto& m : root->members)
    if (m.key != "channel" && m.key != "tester")
      return fail(kel::json::at("unknown field `" + m.key + "`, expected `channel` or `tester`", m.key_end));
  Preference preference;
  // Each converter writes straight into preference through its reference capture. A failure
  // partway can leave it half filled, but then only the error is returned.
  const std::array<kel::json::Field, 2> fields{{
      {"channel", false, [&](const Node& n) -> Status {
         auto text = kel::json::as_text(n);
         if (!text) return fail(kel::json::invalid_type(n, "enum Channel"));
         auto channel = parse_channel(*text);
         if (!channel) return fail(kel::json::at(channel.error(), n.end));
         preference.channel = *channel;
         return {};
       }},
      {"tester", false, [&](const Node& n) -> Status {
         auto tester = kel::json::as_bool(n);
         if (!tester) return fail(tester.error());
         preference.tester = *tester;
         return {};
       }},
  }};
  if (auto r = kel::json::read_record(*root, fields, "struct Preference"); !r) return fail(r.error());
  return preference;
}

Status save_update_preference(const std::filesystem::path& path, const Preference& preference) {
  const std::filesystem::path dir = path.parent_path();
  // A bare file name has an empty parent path and is refused rather than written to the current
  // directory.
  if (dir.empty()) return fail("Missing update settings directory");
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail("Cannot create update settings: " + kel::os_error_text(ec));
  auto written = kel::write_file_atomic_steps(path, encode_preference(preference));
  if (written) return {};
  const auto& e = written.error();
  switch (e.step) {
    case kel::AtomicStep::Prepare: return fail("Cannot prepare update settings: " + e.text);
    // Only a failed write names the temporary file, since that path differs from the one the
    // caller passed.
    case kel::AtomicStep::Write: return fail("Cannot write update settings: " + e.text + " at path \"" + e.temp.string() + "\"");
    case kel::AtomicStep::Flush: return fail("Cannot flush update settings: " + e.text);
    case kel::AtomicStep::Persist: return fail("Cannot save update settings: " + e.text);
  }
  return fail("Cannot save update settings: " + e.text);
}

Result<LoadedChannel> load_update_preference(const std::filesystem::path& state_dir, bool test_installation) {
  LoadedChannel loaded;
  loaded.path = state_dir / kChannelFileName;
  // These defaults stand only when no file exists: beta and tester for a test installation, stable
  // and no tester otherwise. A file that exists but cannot be read or decoded fails the load
  // instead of falling back to them.
  Preference preference{test_installation ? Channel::Beta : Channel::Stable, test_installation};
  std::error_code ec;
  const auto status = std::filesystem::status(loaded.path, ec);  // a dangling link counts as missing
  // Not found can arrive as an error code or as a file type without one, so both are tested.
  // Another error, such as denied access, counts as present, so defaults never silently replace a
  // file that may exist.
  const bool missing = ec ? ec == std::errc::no_such_file_or_directory : status.type() == std::filesystem::file_type::not_found;
  if (!missing) {
    auto text = kel::read_file(loaded.path);
    if (!text) return fail("Cannot read update settings: " + text.error());
    auto decoded = decode_preference(*text);
    if (!decoded) return fail("Cannot read update settings: " + decoded.error());
    preference = *decoded;
  }
  // Only the tester flag is forced; the stored channel is kept. A file with stable and false loads
  // as stable and true. If the rewrite fails, the load fails too.
  if (test_installation) {
    preference.tester = true;
    // Rewritten at every load, so the file always says this installation is a tester.
    if (auto saved = save_update_preference(loaded.path, preference); !saved) return fail(saved.error());
  } else if (preference.channel == Channel::Beta && !preference.tester) {
    // The file's own flag decides here: beta with tester true loads, beta with tester false is
    // refused.
    return fail("Beta updates require a test installation");
  }
  loaded.channel = preference.channel;
  loaded.tester = preference.tester;
  // Both channels start equal; set_channel later changes only the other one.
  loaded.active_channel = preference.channel;
  return loaded;
}

kel::json::Json to_json(const UpdateChannelStatus& status) {
  kel::json::Json out;
  out["channel"] = std::string(channel_text(status.channel));
  out["active_channel"] = std::string(channel_text(status.active_channel));
  out["can_switch"] = status.can_switch;
  return out;
}

UpdateChannelState::UpdateChannelState(const std::filesystem::path& state_dir, bool test_installation)
    : state_dir_(state_dir), test_installation_(test_installation) {}

// The pointer stays owned by this object and is not replaced once set, so load_mutex_ can be
// released before the caller takes the inner lock.
Result<kel::PoisonLock<LoadedChannel>*> UpdateChannelState::loaded() {
  std::lock_guard lock(load_mutex_);
  if (!loaded_) {
    auto loaded = load_update_preference(state_dir_, test_installation_);
    if (!loaded) return fail(loaded.error());
    loaded_ = std::make_unique<kel::PoisonLock<LoadedChannel>>(std::move(*loaded));
  }
  return loaded_.get();
}

Result<UpdateChannelStatus> UpdateChannelState::status() {
  auto state = loaded();
  if (!state) return fail(state.error());
  auto guard = (*state)->lock();
  if (!guard) return fail(guard.error());
  return UpdateChannelStatus{(*guard)->channel, (*guard)->active_channel, (*guard)->tester};
}

Result<UpdateChannelStatus> UpdateChannelState::set_channel(Channel channel) {
  auto state = loaded();
  if (!state) return fail(state.error());
  auto guard = (*state)->lock();
  if (!guard) return fail(guard.error());
  // Because this check comes first, the save below can write true for tester without promoting an
  // installation.
  if (!(*guard)->tester) return fail("This installation receives official updates only");
  // Saved under the lock, so saves never interleave and the state changes only once the new
  // file is in place.
  if (auto saved = save_update_preference((*guard)->path, {channel, true}); !saved) return fail(saved.error());
  (*guard)->channel = channel;
  // After loading stable and choosing beta, the answer is channel beta, active channel stable.
  return UpdateChannelStatus{channel, (*guard)->active_channel, true};
}

Result<Channel> UpdateChannelState::active_channel() {
  auto state = loaded();
  if (!state) return fail(state.error());
  auto guard = (*state)->lock();
  if (!guard) return fail(guard.error());
  return (*guard)->active_channel;
}

}  // namespace kel::updates
