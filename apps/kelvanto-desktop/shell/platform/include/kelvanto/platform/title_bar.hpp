#pragma once
// Window title-bar attributes (the Desktop Window Manager's on Windows): dark mode, caption,
// text and border colours, each a 4-byte value.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kelvanto/core/result.hpp"

namespace kel::platform {

inline constexpr std::uint32_t kAttrUseImmersiveDarkMode = 20;
inline constexpr std::uint32_t kAttrCaptionColor = 35;
inline constexpr std::uint32_t kAttrTextColor = 36;
inline constexpr std::uint32_t kAttrBorderColor = 34;

class TitleBar {
 public:
  virtual ~TitleBar() = default;
  // Sets one attribute of the window with this label; the error is the system's description of
  // the refusal.
  virtual Status set_attribute(const std::string& window_label, std::uint32_t attribute, std::uint32_t value) = 0;
};

// Linux: the window manager draws the title bar, so every call succeeds with nothing to set.
// Windows: the Desktop Window Manager's attribute of the top-level window of this process that
// carries the label (see tag_window_label).
std::shared_ptr<TitleBar> system_title_bar();

#ifdef _WIN32
// Marks a top-level window (an HWND) with the label the program knows it by, so that calls by
// label find it; the backend does this when it creates a window.
void tag_window_label(void* window, const std::string& label);
#endif

struct TitleBarCall {
  std::string window_label;
  std::uint32_t attribute = 0;
  std::uint32_t value = 0;
  bool operator==(const TitleBarCall&) const = default;
};

// Records the calls; when told, refuses the N-th call (1-based) and every call after it is not
// made by a correct caller.
class FakeTitleBar : public TitleBar {
 public:
  explicit FakeTitleBar(std::optional<std::size_t> fail_at = std::nullopt, std::string error = "refused");
  Status set_attribute(const std::string& window_label, std::uint32_t attribute, std::uint32_t value) override;
  std::vector<TitleBarCall> calls();

 private:
  std::mutex mutex_;
  std::optional<std::size_t> fail_at_;
  std::string error_;
  std::vector<TitleBarCall> calls_;
};

}  // namespace kel::platform
