/*
 * Creates, places, waits on and closes the child webviews that show a platform's pages inside the
 * main window. A view gets a private profile folder and callbacks that confine navigation, new
 * windows and downloads to the given domains; its load callback feeds a PageLoadSignal that
 * wait_marketing_page sleeps on. Scripts and cookie counts are answered through callbacks, which
 * are turned into waits with a deadline. Failures come back as short codes: "bounds" for an
 * unusable rectangle, "page_loading" for a slow page and "browser" for the rest.
 */
#include "marketing/view.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <future>
#include <iostream>
#include <thread>

#include "marketing/address_policy.hpp"

namespace kel::marketing {

namespace {

constexpr std::string_view kMainLabel = "main";

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Expects a character that hex_digit accepts; anything else would give a meaningless number. 'a'
// and 'A' both give 10.
std::uint8_t hex_value(char c) {
  if (c >= '0' && c <= '9') return std::uint8_t(c - '0');
  if (c >= 'a' && c <= 'f') return std::uint8_t(c - 'a' + 10);
  return std::uint8_t(c - 'A' + 10);
}

bool valid_profile_id(std::string_view id) {
  if (id.size() != 64) return false;
  for (char c : id)
    if (!hex_digit(c)) return false;
  return true;
}

// A folder made owner-only; one that exists is left as it is but must be a folder.
bool make_private_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) == 0) return true;
  std::error_code ec;
  return errno == EEXIST && std::filesystem::is_directory(folder, ec);
}

auto browser() { return marketing_error("browser"); }

void open_platform_login(fw::App& app, std::string label, std::string address) {
  // Runs as a task, so the new-window callback can answer without waiting for the navigation. The
  // view is looked up by label when the task runs, since it may have been closed by then.
  app.runtime().spawn([&app, label = std::move(label), address = std::move(address)] {
    auto view = app.webview(label);
    if (!view) return;
    if (!view->navigate(address)) std::cerr << "Could not open the platform login page\n";
  });
}

}  // namespace

bool valid_bounds(const Bounds& b) {
  // NaN must be caught here: it would pass through the clamping in apply_marketing_bounds, where
  // comparisons with it are false.
  return std::isfinite(b.x) && std::isfinite(b.y) && std::isfinite(b.width) && std::isfinite(b.height) &&
         b.width >= 0 && b.height >= 0;
}

void PageLoadSignal::notify() {
  {
    // The flag is set under the mutex, so a waiter cannot miss it between its check and its sleep.
    // It stays set if nobody is waiting yet, and several notifies before a wait count as one.
    std::lock_guard<std::mutex> l(mutex_);
    stored_ = true;
  }
  cv_.notify_one();
}

bool PageLoadSignal::wait_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> l(mutex_);
  if (!cv_.wait_until(l, deadline, [&] { return stored_; })) return false;
  // Uses up the stored notification, so the next wait needs a new one.
  stored_ = false;
  return true;
}

MarketingResult<std::filesystem::path> marketing_profile_folder(const std::filesystem::path& state_dir,
                                                                std::string_view profile_id) {
  // The id names a folder: only the checked form may reach the path.
  if (!valid_profile_id(profile_id)) return browser();
  std::error_code ec;
  std::filesystem::create_directories(state_dir, ec);
  const auto base = state_dir / "marketing-webview";
  const auto folder = base / std::string(profile_id);
  // The order matters: mkdir makes one level at a time, so base must exist before the profile
  // folder inside it.
  if (ec || !make_private_folder(base) || !make_private_folder(folder)) return browser();
  return folder;
}

MarketingResult<MarketingView> create_marketing_view(fw::App& app, const std::string& label, const std::string& start,
                                                     std::string_view profile_id, const std::filesystem::path& data_dir,
                                                     const std::vector<std::string>& domains, const Bounds& bounds) {
  // Checked before anything is made, so refused bounds leave no view behind.
  if (!valid_bounds(bounds)) return marketing_error("bounds");
  if (!valid_profile_id(profile_id)) return browser();
  fw::ChildWebviewSpec spec;
  // Two hex digits make one byte, the high half first: "a5" gives 10 << 4 | 5 = 165.
  for (std::size_t i = 0; i < spec.data_store_id.size(); ++i)
    spec.data_store_id[i] = std::uint8_t(hex_value(profile_id[2 * i]) << 4 | hex_value(profile_id[2 * i + 1]));
  auto page = std::make_shared<PageLoadSignal>();
  spec.label = label;
  spec.url = start;
  spec.data_dir = data_dir;
  spec.on_page_load = [page](bool finished) {
    // Stored before notify(), so a woken waiter finds it true. A load that starts later sets it
    // back to false, and callers wait again.
    page->loaded = finished;
    if (finished) page->notify();
  };
  // The callbacks keep their own copy of the domains, because they outlive this call and its
  // reference parameters.
  spec.on_navigation = [domains](const std::string& address) {
    return marketing_navigation_allowed(address, domains) ? fw::NavigationDecision::Allow : fw::NavigationDecision::Deny;
  };
  spec.on_new_window = [&app, domains, label](const std::string& address) {
    if (marketing_url_allowed(address, domains)) open_platform_login(app, label, address);
    return fw::NewWindowDecision::Deny;
  };
  spec.on_download = [domains](fw::DownloadEvent& event) {
    if (event.kind == fw::DownloadEvent::Kind::Finished) {
      if (!event.success) std::cerr << "The platform report could not be downloaded\n";
      return true;
    }
    auto destination = marketing_download_destination(event.url, event.path, domains);
    if (!destination) return false;
    // The event carries the path both ways: it comes in as the proposed one and leaves as the
    // chosen destination.
    event.path = *destination;
    return true;
  };
  spec.x = bounds.x;
  spec.y = bounds.y;
  // The view is created at least 1 by 1; apply_marketing_bounds below then works from the real
  // bounds and hides a view that is smaller.
  spec.width = std::max(bounds.width, 1.0);
  spec.height = std::max(bounds.height, 1.0);

  if (!app.window(kMainLabel)) return browser();
  if (auto main_page = app.webview(kMainLabel); main_page && !main_page->set_auto_resize(true)) return browser();
  auto webview = app.add_child_webview(kMainLabel, std::move(spec));
  if (!webview) return browser();
  // A view that cannot be placed is closed again, so a failed call leaves none in the window.
  if (auto placed = apply_marketing_bounds(app, **webview, bounds); !placed) {
    (void)(*webview)->close();
    return tl::unexpected(placed.error());
  }
  return MarketingView{*webview, page};
}

MarketingResult<void> apply_marketing_bounds(fw::App& app, fw::Webview& webview, const std::optional<Bounds>& bounds) {
  if (!bounds) {
    if (!webview.hide()) return browser();
    return {};
  }
  if (!valid_bounds(*bounds)) return marketing_error("bounds");
  auto window = app.window(kMainLabel);
  if (!window) return browser();
  auto size = window->inner_size();
  auto scale = window->scale_factor();
  // Written as !(scale > 0) so that NaN is refused along with zero and negative values before the
  // division.
  if (!size || !scale || !(*scale > 0)) return browser();
  // Bounds are in logical units and the window size in physical ones: 2000 pixels at scale 2 are
  // 1000 units.
  const double w = double(size->first) / *scale, h = double(size->second) / *scale;
  const double x = std::clamp(bounds->x, 0.0, w), y = std::clamp(bounds->y, 0.0, h);
  const double width = std::min(bounds->width, w - x), height = std::min(bounds->height, h - y);
  if (width < 1 || height < 1) {
    if (!webview.hide()) return browser();
    return {};
  }
  if (!webview.set_position(x, y) || !webview.set_size(width, height) || !webview.show()) return browser();
  return {};
}

MarketingResult<void> close_marketing_view(fw::App& app, std::string_view view_id) {
  auto webview = app.webview(marketing_view_label(view_id));
  // A view that is already gone counts as closed, so closing twice is no error.
  if (!webview) return {};
  if (!webview->hide() || !webview->close()) return browser();
  return {};
}

MarketingResult<void> wait_marketing_page(const MarketingView& view, std::chrono::milliseconds limit) {
  // Fixed once, so repeated wake-ups cannot stretch the limit. A notification left from an earlier
  // load merely causes another look at loaded.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A page still loading when the limit passes is not a broken browser: the user may try again
  // once it has loaded.
  while (!view.page->loaded) {
    if (!view.page->wait_until(deadline)) return marketing_error("page_loading");
  }
  return {};
}

MarketingResult<json::Json> read_script_result(std::string_view text) {
  // The size is checked before parsing, so an oversized answer from the page costs no parse.
  if (text.size() > kScriptResultLimit) return browser();
  auto node = json::parse(text);
  if (!node) return browser();
  return json::to_json(*node);
}

namespace {

// The receiving end of one evaluation. The callback's sender closes it when the framework
// drops the callback without calling it.
struct ResultSlot {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<Result<std::string>> value;
  bool closed = false;
};

struct ResultSender {
  std::shared_ptr<ResultSlot> slot;
  explicit ResultSender(std::shared_ptr<ResultSlot> s) : slot(std::move(s)) {}
  // Not copyable, because the destructor of a copy would close the slot while the real sender
  // could still deliver.
  ResultSender(const ResultSender&) = delete;
  ResultSender& operator=(const ResultSender&) = delete;
  ~ResultSender() {
    {
      std::lock_guard<std::mutex> l(slot->mutex);
      slot->closed = true;
    }
    slot->cv.notify_all();
  }
  void send(Result<std::string> result) {
    {
      std::lock_guard<std::mutex> l(slot->mutex);
      if (slot->value || slot->closed) return;  // only the first result counts
      slot->value = std::move(result);
    }
    slot->cv.notify_all();
  }
};

}  // namespace

MarketingResult<json::Json> evaluate_marketing_script(const MarketingView& view, const std::string& script,
                                                      std::chrono::milliseconds limit) {
  auto slot = std::make_shared<ResultSlot>();
  {
    // The callback holds the last reference once this block ends. If the framework drops it
    // uncalled, the sender's destructor closes the slot and the wait below ends at once instead of
    // at the limit. The slot is shared, so a result arriving after the limit still has somewhere
    // to go.
    auto sender = std::make_shared<ResultSender>(slot);
    view.webview->eval_with_result(script, [sender](Result<std::string> result) { sender->send(std::move(result)); });
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock<std::mutex> l(slot->mutex);
  if (!slot->cv.wait_until(l, deadline, [&] { return slot->value.has_value() || slot->closed; })) return browser();
  // The slot was closed without a value, or the evaluation itself failed; both give the same
  // error.
  if (!slot->value || !*slot->value) return browser();
  return read_script_result(**slot->value);
}

MarketingResult<void> wait_cookies_cleared(fw::Webview& webview, std::chrono::milliseconds limit,
                                           const std::function<bool()>& abandon) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (abandon && abandon()) return browser();
    // A new promise for each round, as one can be fulfilled a single time. The callback shares it,
    // so a count that arrives after the deadline does not touch freed memory.
    auto slot = std::make_shared<std::promise<Result<std::size_t>>>();
    auto future = slot->get_future();
    webview.count_cookies([slot](Result<std::size_t> count) { slot->set_value(std::move(count)); });
    if (future.wait_until(deadline) != std::future_status::ready) return browser();
    auto count = future.get();
    if (!count) return browser();
    if (*count == 0) return {};
    // Gives up when the next pause would pass the deadline. With a limit of 120 ms and instant
    // counts, it counts at 0, 50 and 100 ms and then stops, since 150 is too late.
    if (std::chrono::steady_clock::now() + std::chrono::milliseconds(50) > deadline) return browser();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace kel::marketing
