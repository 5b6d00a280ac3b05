#pragma once
// The update channel preference: update-channel.json in the state directory, loaded once per
// run. A new choice is stored at once but the channel this run uses stays the one loaded.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "kelvanto/core/json.hpp"
#include "kelvanto/core/lock.hpp"
#include "kelvanto/core/result.hpp"

namespace kel::updates {

enum class Channel { Stable, Beta };

std::string_view channel_text(Channel channel);
// "stable" or "beta" exactly; anything else is an unknown variant.
Result<Channel> parse_channel(std::string_view text);

// The file's content: exactly these two members.
struct Preference {
  Channel channel = Channel::Stable;
  bool tester = false;
};

inline constexpr std::string_view kChannelFileName = "update-channel.json";
// The test-installation setting of this build: every installation is a tester and may switch.
inline constexpr bool kTestInstallation = true;

// {"channel":"beta","tester":true}: compact, no final newline.
std::string encode_preference(const Preference& preference);
Result<Preference> decode_preference(std::string_view text);

struct LoadedChannel {
  std::filesystem::path path;
  Channel channel = Channel::Stable;
  bool tester = false;
  Channel active_channel = Channel::Stable;  // fixed for the run
};

Result<LoadedChannel> load_update_preference(const std::filesystem::path& state_dir, bool test_installation);
Status save_update_preference(const std::filesystem::path& path, const Preference& preference);

struct UpdateChannelStatus {
  Channel channel = Channel::Stable;
  Channel active_channel = Channel::Stable;
  bool can_switch = false;
  bool operator==(const UpdateChannelStatus&) const = default;
};

kel::json::Json to_json(const UpdateChannelStatus& status);

// Managed state: the preference, loaded on first use and then behind its lock. A load that fails
// (a full disk for a moment) answers its error and is tried again by the next user.
class UpdateChannelState {
 public:
  static constexpr std::string_view state_name = "UpdateChannelState";

  UpdateChannelState(const std::filesystem::path& state_dir, bool test_installation);
  UpdateChannelState(const UpdateChannelState&) = delete;
  UpdateChannelState& operator=(const UpdateChannelState&) = delete;

  Result<UpdateChannelStatus> status();
  Result<UpdateChannelStatus> set_channel(Channel channel);
  // The channel whose releases this run checks, downloads and installs.
  Result<Channel> active_channel();

 private:
  // Loads unless loaded; one load at a time, other users wait for it.
  Result<kel::PoisonLock<LoadedChannel>*> loaded();

  std::filesystem::path state_dir_;
  bool test_installation_;
  std::mutex load_mutex_;
  std::unique_ptr<kel::PoisonLock<LoadedChannel>> loaded_;  // set once, then never replaced
};

}  // namespace kel::updates
