#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include "kelvanto/platform/execution_state.hpp"
#include "kelvanto/platform/locale.hpp"
#include "kelvanto/platform/loopback_connections.hpp"
#include "kelvanto/platform/opener.hpp"
#include "kelvanto/platform/os_version.hpp"
#include "kelvanto/platform/title_bar.hpp"
#include "kelvanto/stt/voice_support.hpp"
#include "service/startup_connections.hpp"

using namespace kel::platform;

namespace {

TEST(WindowsExecutionState, SetsAndClearsTheSystemRequirement) {
  auto state = system_execution_state();
  state->set(kEsContinuous | kEsSystemRequired);
  // The system answers a change with the state before it.
  EXPECT_EQ(::SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED), kEsContinuous | kEsSystemRequired);
  state->set(kEsContinuous);
  EXPECT_EQ(::SetThreadExecutionState(ES_CONTINUOUS), kEsContinuous);
}

TEST(WindowsProbes, LocaleAndVersionAnswer) {
  auto name = system_user_locale()->default_locale_name();
  ASSERT_TRUE(name);
  EXPECT_GE(name->size(), 2u);
  EXPECT_EQ(name->find('\0'), std::string::npos);

  auto ver = windows_ver_output();
  ASSERT_TRUE(ver);
  EXPECT_NE(ver->find("Windows"), std::string::npos) << *ver;
  // Whatever the version, the gate finds its build number.
  EXPECT_TRUE(kel::stt::windows_build_number(*ver)) << *ver;
}

TEST(WindowsNetstat, TheListingIsCollectedAndParsed) {
  WSADATA wsa;
  ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(s, 4), 0);
  int size = sizeof address;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
  const auto port = ntohs(address.sin_port);

  auto listing = system_connection_lister().list_tcp(std::chrono::seconds(10), 1024 * 1024);
  ASSERT_EQ(listing.outcome, ConnectionListing::Outcome::Collected);
  EXPECT_NE(listing.text.find("Proto"), std::string::npos) << listing.text;
  auto parsed = kel::service::parse_netstat_connections(listing.text, port);
  EXPECT_EQ(parsed["outcome"], "collected");
  EXPECT_EQ(parsed["truncated"], false);
  // A system that lists its sockets shows ours as the listener; Wine lists none.
  for (const auto& row : parsed["rows"]) {
    EXPECT_EQ(row["role"], "listener");
    EXPECT_EQ(row["pid"], ::GetCurrentProcessId());
  }
  ::closesocket(s);
  ::WSACleanup();
}

TEST(WindowsNetstat, WithoutSystemRootNothingIsStarted) {
  wchar_t saved[MAX_PATH] = {};
  ::GetEnvironmentVariableW(L"SystemRoot", saved, MAX_PATH);
  ::_wputenv_s(L"SystemRoot", L"");
  ::SetEnvironmentVariableW(L"SystemRoot", nullptr);
  auto listing = system_connection_lister().list_tcp(std::chrono::seconds(3), 1024);
  ::_wputenv_s(L"SystemRoot", saved);
  ::SetEnvironmentVariableW(L"SystemRoot", saved);
  EXPECT_EQ(listing.outcome, ConnectionListing::Outcome::SystemRootMissing);
}

TEST(WindowsTitleBar, AttributesGoToTheLabelledWindow) {
  WNDCLASSW type{};
  type.lpfnWndProc = ::DefWindowProcW;
  type.hInstance = ::GetModuleHandleW(nullptr);
  type.lpszClassName = L"KelvantoTestWindow";
  ::RegisterClassW(&type);
  // Wine brings up its desktop and services on the first window and gives up on one that is slow
  // to come on a busy machine; the attempt after that finds them up.
  HWND window = nullptr;
  for (int attempt = 0; attempt < 6 && !window; ++attempt) {
    window = ::CreateWindowExW(0, type.lpszClassName, L"kelvanto", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                               nullptr, type.hInstance, nullptr);
  }
  ASSERT_TRUE(window) << ::GetLastError();
  tag_window_label(window, "main");
  auto missing = system_title_bar()->set_attribute("portal", kAttrUseImmersiveDarkMode, 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "window not found: portal");
  // The system may refuse an attribute it does not know; it is then its own description.
  auto set = system_title_bar()->set_attribute("main", kAttrCaptionColor, 0x00332211);
  if (!set) {
    EXPECT_NE(set.error().find("(0x"), std::string::npos) << set.error();
  }
  ::DestroyWindow(window);
}

TEST(WindowsOpener, AFailedLaunchIsTheSystemText) {
  auto opened = system_opener()->open("C:\\kel-no-such-folder\\nothing.kelvanto-none");
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().find("(os error "), std::string::npos) << opened.error();
}

}  // namespace
