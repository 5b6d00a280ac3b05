#pragma once
// The platform view: a child webview over the main window's page, confined to the hosts the
// local service named, with its page-loaded flag and notifier; the waits and script
// evaluation the session actions use.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kelvanto/framework/framework.hpp"
#include "marketing/errors.hpp"
#include "marketing/request.hpp"

namespace kel::marketing {

inline constexpr std::chrono::milliseconds kMarketingWaitLimit{10000};
inline constexpr std::size_t kScriptResultLimit = 700000;

// Set by the page-load handler; one stored wake-up at most, so a load that finishes between a
// waiter's test of the flag and its wait is not missed.
class PageLoadSignal {
 public:
  std::atomic<bool> loaded{false};
  void notify();
  // False when the deadline passed without a wake-up.
  bool wait_until(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stored_ = false;
};

struct MarketingView {
  std::shared_ptr<fw::Webview> webview;
  std::shared_ptr<PageLoadSignal> page;
};

// Finite numbers, with a width and height that are not negative.
bool valid_bounds(const Bounds& b);

// The view's data folder: <state dir>/marketing-webview/<profile_id>, each level created
// private; the profile id must be 64 hexadecimal digits.
MarketingResult<std::filesystem::path> marketing_profile_folder(const std::filesystem::path& state_dir,
                                                                std::string_view profile_id);

MarketingResult<MarketingView> create_marketing_view(fw::App& app, const std::string& label, const std::string& start,
                                                     std::string_view profile_id, const std::filesystem::path& data_dir,
                                                     const std::vector<std::string>& domains, const Bounds& bounds);
MarketingResult<void> apply_marketing_bounds(fw::App& app, fw::Webview& webview, const std::optional<Bounds>& bounds);
MarketingResult<void> close_marketing_view(fw::App& app, std::string_view view_id);

MarketingResult<void> wait_marketing_page(const MarketingView& view,
                                          std::chrono::milliseconds limit = kMarketingWaitLimit);
MarketingResult<json::Json> evaluate_marketing_script(const MarketingView& view, const std::string& script,
                                                      std::chrono::milliseconds limit = kMarketingWaitLimit);
// Polls the view's cookies every 50 ms until none is left; fails when `limit` passes or
// `abandon` answers true first.
MarketingResult<void> wait_cookies_cleared(fw::Webview& webview, std::chrono::milliseconds limit = kMarketingWaitLimit,
                                           const std::function<bool()>& abandon = {});

// Parses a script's result text: at most 700000 bytes of JSON.
MarketingResult<json::Json> read_script_result(std::string_view text);

}  // namespace kel::marketing
