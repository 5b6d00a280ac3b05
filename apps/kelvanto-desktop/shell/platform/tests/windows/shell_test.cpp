/*
 * Checks the shortcut, known-folder and autostart code against the real shell and registry. The
 * ShellLinks fixture opens a COM apartment and a temporary folder for each test, and make_link
 * writes shortcuts there through the shell's own interfaces, so the code under test reads files it
 * did not produce. Results are confirmed by reading them back from disk or straight from the
 * registry. The folder and the registry entry carry the process id, which keeps runs at the same
 * time apart.
 */
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>

#include "kelvanto/platform/path_rule.hpp"
#include "kelvanto/platform/shell_links.hpp"
#include "kelvanto/platform/win32.hpp"
#include "run_key_autostart.hpp"

using namespace kel::platform;

namespace {

// The shortcut worker's apartment, for the calls that need COM.
class ShellLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    dir_ = std::filesystem::path(temp) / (L"kel-links-" + std::to_wstring(::GetCurrentProcessId()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // With an error code the removal does not throw, so CoUninitialize below is still reached when
    // a file cannot be deleted.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    ::CoUninitialize();
  }

  // A shortcut made the way the installer makes one.
  std::filesystem::path make_link(const wchar_t* name, const wchar_t* target, const wchar_t* arguments) {
    // Creating the object and querying it for IPersistFile each yield a counted reference, which
    // is why both pointers are released below.
    IShellLinkW* link = nullptr;
    EXPECT_TRUE(SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                             reinterpret_cast<void**>(&link))));
    link->SetPath(target);
    link->SetArguments(arguments);
    IPersistFile* file = nullptr;
    link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    const auto path = dir_ / name;
    EXPECT_TRUE(SUCCEEDED(file->Save(path.c_str(), TRUE)));
    file->Release();
    link->Release();
    return path;
  }

  std::filesystem::path dir_;
};

TEST_F(ShellLinks, ReadReiconAndReadBack) {
  const auto link = make_link(L"程序.lnk", L"C:\\Program Files\\Kelvanto\\kelvanto.exe", L"--minimized");
  auto info = read_shell_link(link);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->target.wstring(), L"C:\\Program Files\\Kelvanto\\kelvanto.exe");
  EXPECT_EQ(info->arguments, "--minimized");
  EXPECT_TRUE(info->icon_location.empty());
  EXPECT_EQ(info->icon_index, 0);

  const auto icon = dir_ / L"brand.ico";
  // Plain text will do, as the test only compares the stored path and index. The temporary stream
  // closes at the end of the statement, so the file is complete before the link refers to it.
  std::ofstream(icon) << "icon";
  ASSERT_TRUE(set_link_icon(link, icon));
  // Reading the link again shows that the icon reached the file, and the checks below that the
  // arguments survived the rewrite.
  info = read_shell_link(link);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->icon_location, icon);
  EXPECT_EQ(info->icon_index, 0);
  EXPECT_EQ(info->arguments, "--minimized");

  // The change is announced (the shell answers nothing; the calls must simply be made).
  notify_link_changed(link, link);
  notify_link_changed(dir_ / L"old.lnk", link);
}

TEST_F(ShellLinks, FailuresNameTheSystemCodeAndLeaveTheFile) {
  const auto not_a_link = dir_ / L"plain.lnk";
  std::ofstream(not_a_link) << "not a shell link";
  // The message, then the HRESULT as eight upper-case hexadecimal digits in parentheses.
  auto ends_with_code = [](const std::string& text) {
    if (text.size() < 14 || text.compare(text.size() - 13, 4, " (0x") != 0 || text.back() != ')') return false;
    // The suffix takes 13 characters: 4 for the blank, parenthesis and 0x, 8 digits, and the
    // closing parenthesis. The digits therefore run from size - 9 to size - 2, and the minimum of
    // 14 demands at least one character of message.
    for (std::size_t i = text.size() - 9; i < text.size() - 1; ++i)
      if (!std::isxdigit(static_cast<unsigned char>(text[i])) || std::islower(static_cast<unsigned char>(text[i])))
        return false;
    return true;
  };
  // One file exists but is no shortcut, the other does not exist; both must fail alike, for
  // reading and for setting the icon.
  for (const auto& path : {not_a_link, dir_ / L"missing.lnk"}) {
    auto info = read_shell_link(path);
    ASSERT_FALSE(info);
    EXPECT_TRUE(ends_with_code(info.error())) << info.error();
    EXPECT_FALSE(set_link_icon(path, dir_ / L"brand.ico"));
  }
  // This is the Win32 error 2, file not found, in its HRESULT form.
  EXPECT_NE(read_shell_link(dir_ / L"missing.lnk").error().find("(0x80070002)"), std::string::npos);
  std::ifstream in(not_a_link);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not a shell link");
}

TEST_F(ShellLinks, RenameRefusesToReplace) {
  const auto a = make_link(L"a.lnk", L"C:\\a.exe", L"");
  const auto b = make_link(L"b.lnk", L"C:\\b.exe", L"");
  // The name b.lnk is already taken, so the rename must fail; a.lnk has to survive that for the
  // next rename to work.
  EXPECT_FALSE(rename_link(a, b, "b", false));
  ASSERT_TRUE(rename_link(a, dir_ / L"c.lnk", "c", false));
  // The target proves that it was a.lnk that moved.
  EXPECT_EQ(read_shell_link(dir_ / L"c.lnk")->target.wstring(), L"C:\\a.exe");
  EXPECT_EQ(kLinkExtension, "lnk");
}

TEST(KnownFolders, ResolveToAbsoluteFolders) {
  // This test does not use the fixture, so it opens and closes the apartment itself.
  ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  for (auto folder : {KnownFolder::Desktop, KnownFolder::Programs}) {
    auto path = known_folder_path(folder);
    ASSERT_TRUE(path) << path.error();
    EXPECT_TRUE(is_absolute_path(win::narrow(path->wstring()))) << win::narrow(path->wstring());
  }
  auto self = module_path();
  ASSERT_TRUE(self);
  EXPECT_EQ(self->extension(), L".exe");
  ::CoUninitialize();
}

TEST(RunKeyAutostart, EntryIsWrittenReadAndRemoved) {
  const std::string name = "KelvantoTest" + std::to_string(::GetCurrentProcessId());
  const std::filesystem::path exe = L"C:\\Program Files\\岚禾\\kelvanto.exe";
  kel::fw::RunKeyAutostart autostart(name, exe);
  ASSERT_TRUE(autostart.disable());  // nothing there is not an error
  EXPECT_FALSE(autostart.is_enabled().value());

  ASSERT_TRUE(autostart.enable());
  EXPECT_TRUE(autostart.is_enabled().value());
  wchar_t data[512] = {};
  // The size is counted in bytes, not characters: 512 wide characters make 1024. The call replaces
  // it with the size of the data read.
  DWORD size = sizeof data;
  // The value is read past the class under test, and a type other than REG_SZ would fail the call.
  ASSERT_EQ(::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                           win::wide(name).c_str(), RRF_RT_REG_SZ, nullptr, data, &size),
            ERROR_SUCCESS);
  // The path contains a blank, so the entry must hold it in quotes to be read as one program.
  EXPECT_EQ(std::wstring(data), L"\"C:\\Program Files\\岚禾\\kelvanto.exe\"");

  ASSERT_TRUE(autostart.disable());
  EXPECT_FALSE(autostart.is_enabled().value());
}

}  // namespace
