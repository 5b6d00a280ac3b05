/*
 * Checks the decision whether voice input is offered, on Windows from the text of a version
 * command and on Linux from the presence of an input device. The rules are called directly with
 * prepared text, so both are tested on whatever system runs the tests. The later tests go through
 * the fake audio host and the dictation state, which keeps the first answer for all readers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kelvanto/stt/dictation_state.hpp"
#include "kelvanto/stt/testing/fake_audio_host.hpp"
#include "kelvanto/stt/voice_support.hpp"
#include "kelvanto/core/utf8.hpp"

namespace {

// The two bytes are the UTF-8 form of the middle dot that separates system name and architecture.
constexpr const char* kDot = " \xC2\xB7 x64";
constexpr const char* kReason = "Voice Input requires Windows 10 22H2 or Windows 11.";

TEST(WindowsGate, BuildNumberAndSupportFromTheVersionText) {
  struct Case {
    std::optional<std::string> output;
    std::optional<std::uint32_t> build;
    bool supported;
    std::string summary;
  };
  // Support begins at build 19045. In "10.0. 10.0.22631.1" the empty third part ends the search,
  // although a full version follows. 4294967295 is the largest build accepted; one more gives none
  // instead of wrapping to 0. Literals are split after \xFF because the digits that follow would
  // otherwise join the escape.
  const Case cases[] = {
      {"Microsoft Windows [Version 10.0.19045.3803]", 19045, true, std::string("Microsoft Windows [Version 10.0.19045.3803]") + kDot},
      {"\r\nMicrosoft Windows [Version 10.0.19044.1288]\r\n", 19044, false, std::string("Microsoft Windows [Version 10.0.19044.1288]") + kDot},
      {"Microsoft Windows [Version 10.0.22631.4460]", 22631, true, std::string("Microsoft Windows [Version 10.0.22631.4460]") + kDot},
      {"Microsoft Windows [Version 6.1.7601]", 7601, false, std::string("Microsoft Windows [Version 6.1.7601]") + kDot},
      {"1.5 build 10.0.22000.1", 22000, true, std::string("1.5 build 10.0.22000.1") + kDot},
      {"10.0. 10.0.22631.1", std::nullopt, false, std::string("10.0. 10.0.22631.1") + kDot},
      {"10.0.4294967296", std::nullopt, false, std::string("10.0.4294967296") + kDot},
      {"10.0.4294967295", 4294967295u, true, std::string("10.0.4294967295") + kDot},
      {"", std::nullopt, false, kDot},
      {"Version 10.0.\xFF" "19045.1", std::nullopt, false, std::string("Version 10.0.\xEF\xBF\xBD" "19045.1") + kDot},
      {"\xFF" "10.0.19045.1", 19045, true, std::string("\xEF\xBF\xBD" "10.0.19045.1") + kDot},
      {std::nullopt, std::nullopt, false, std::string("Windows (unknown version)") + kDot},
  };
  for (const Case& c : cases) {
    const std::string label = c.output.value_or("<no cmd>");
    if (c.output) {
      // Invalid bytes are replaced before parsing, so \xFF becomes the three bytes EF BF BD seen
      // in the summaries.
      EXPECT_EQ(kel::stt::windows_build_number(kel::utf8_lossy(*c.output)), c.build) << label;
    }
    auto support = kel::stt::windows_voice_support(c.output ? std::optional<std::string_view>(*c.output) : std::nullopt);
    EXPECT_EQ(support.supported, c.supported) << label;
    EXPECT_EQ(support.device_summary, c.summary) << label;
    EXPECT_EQ(support.compatibility_reason, c.supported ? std::nullopt : std::optional<std::string>(kReason)) << label;
  }
}

TEST(LinuxGate, NeedsAnInputDeviceAndNamesTheSystem) {
  // PRETTY_NAME is wanted without its quotes, and the NAME line before it must not be taken
  // instead.
  const std::string os_release = "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n";
  auto with = kel::stt::linux_voice_support(os_release, true);
  EXPECT_TRUE(with.supported);
  EXPECT_EQ(with.device_summary, std::string("Debian GNU/Linux 12 (bookworm)") + kDot);
  EXPECT_FALSE(with.compatibility_reason);
  // With no release text the summary falls back to "Linux".
  auto without = kel::stt::linux_voice_support("", false);
  EXPECT_FALSE(without.supported);
  EXPECT_EQ(without.device_summary, std::string("Linux") + kDot);
  EXPECT_EQ(without.compatibility_reason,
            "No microphone is available. Connect a microphone or choose an input device in the system's sound settings.");
  EXPECT_EQ(kel::stt::os_pretty_name("PRETTY_NAME=Plain Name"), "Plain Name");
}

TEST(LinuxGate, TheProbeRunsOnceForConcurrentFirstReaders) {
  auto host = std::make_shared<kel::stt::testing::FakeAudioHost>();
  std::atomic<int> probes{0};
  auto state = *kel::stt::new_dictation_state("models", host, [&] {
    ++probes;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // lets the other readers arrive meanwhile
    return kel::stt::linux_voice_support("", true);
  });
  std::vector<std::thread> readers;
  readers.reserve(6);
  std::atomic<int> supported{0};
  // The lambdas use the local state and counters by reference, so the threads are joined before
  // either count is read.
  for (int i = 0; i < 6; ++i) readers.emplace_back([&] { supported += state->voice_support().supported ? 1 : 0; });
  for (auto& t : readers) t.join();
  EXPECT_EQ(probes, 1);
  EXPECT_EQ(supported, 6);
}

TEST(LinuxGate, DefaultProbeAsksTheHostForAnInputDevice) {
  auto host = std::make_shared<kel::stt::testing::FakeAudioHost>(kel::stt::testing::FakeAudioHost::Script{.has_device = false});
  EXPECT_FALSE(kel::stt::detect_voice_input_support(*host).supported);
  // The same host gives a new answer once its script changes, so detection itself remembers
  // nothing.
  host->set_script({.has_device = true});
  EXPECT_TRUE(kel::stt::detect_voice_input_support(*host).supported);
}

}  // namespace
