#include "branding/apply_brand.hpp"

#include <iostream>
#include <thread>

#include "branding/brand_file.hpp"
#include "branding/logo_choice.hpp"
#include "branding/shortcut_sync.hpp"
#include "kelvanto/core/state_dir.hpp"
#include "kelvanto/manifest/manifest.hpp"

namespace kel::branding {

namespace {

enum class WorkerEnd { Done, Failed, Crashed };

// The shortcut work runs on a thread of its own and the caller waits for it; whatever happens
// there only reaches standard error.
void run_worker_and_wait(ShortcutJob job) {
  WorkerEnd end = WorkerEnd::Crashed;
  std::string error;
  try {
    std::thread worker([&end, &error, job = std::move(job)] {
      try {
        auto r = run_shortcut_worker(job);
        end = r ? WorkerEnd::Done : WorkerEnd::Failed;
        if (!r) error = r.error();
      } catch (...) {
        end = WorkerEnd::Crashed;
      }
    });
    worker.join();
  } catch (...) {
    // The system refused a new thread: the shortcuts stay as they are, like a failed run.
    end = WorkerEnd::Crashed;
  }
  if (end == WorkerEnd::Failed) std::cerr << "Could not update desktop shortcuts: " << error << std::endl;
  if (end == WorkerEnd::Crashed) std::cerr << "Desktop shortcut worker failed" << std::endl;
}

std::optional<fw::Icon> default_icon(const fw::App& app) { return app.config().default_icon; }

}  // namespace

Status run_shortcut_worker(const ShortcutJob& job) {
  return sync_desktop_shortcuts(job.state_dir, job.product_name, job.display_name, job.icon);
}

Status apply_desktop_brand(fw::App& app, const fw::Caller& caller, const std::string& enterprise,
                           const std::optional<BrandPolicy>& policy) {
  if (caller.window_label != "main") return fail("Desktop branding requires the main window");
  std::optional<StartupBrand> brand;
  if (policy) {
    brand = StartupBrand{without_trailing_slashes(enterprise), *policy};
    if (auto valid = validate_brand_policy(*brand, builtin_enterprise_address()); !valid) return valid;
  }
  const std::string product(kel::manifest::kProductName);

  auto state = app.state<DesktopBrand>();
  auto shell = app.state<BrandShell>();
  if (!state || !shell) return fail("Desktop branding is not set up");
  auto held = state->slot.lock();
  if (!held) return tl::unexpected(held.error());
  const bool unchanged = **held == brand;

  std::string name = product;
  std::optional<LogoImage> logo;
  if (brand) {
    name = brand->brand.name;
    auto resolved = resolve_brand_logo(*brand);
    if (!resolved && !unchanged) return tl::unexpected(resolved.error());
    if (resolved) logo = std::move(*resolved);
  }

  // Stored before anything shows it, the desktop's shortcuts included: a brand the next start
  // would not find (a full disk) is never shown now. When showing it fails, the file goes back
  // to the brand still held.
  const auto state_dir = kel::resolve_state_dir();
  if (!unchanged)
    if (auto r = save_desktop_brand(state_dir, brand); !r) return r;

  // The shortcuts follow every call, an unchanged brand included; the lock is held meanwhile,
  // but the worker never takes it.
  ShortcutJob job{state_dir, product, name, default_icon(app)};
  if (logo) job.icon = to_icon(*logo);
  run_worker_and_wait(std::move(job));
  if (unchanged) return {};

  const std::string locale = shell->detect_locale();
  auto shown = [&]() -> Status {
    auto window = app.window(caller.window_label);
    if (!window) return fail("the main window is gone");
    if (auto r = window->set_title(name); !r) return r;
    if (auto icon = window_icon_or_default(logo ? std::optional(to_icon(*logo)) : std::nullopt, app))
      if (auto r = window->set_icon(*icon); !r) return r;

    auto tray = app.tray(shell->tray_id);
    if (!tray) return fail("Desktop tray is unavailable");
    if (auto r = tray->set_icon(brand_icon(app, logo).icon, false); !r) return r;
    if (auto r = tray->set_tooltip(name); !r) return r;
    return tray->set_menu(shell->tray_menu(locale, name));
  }();
  if (!shown) {
    (void)save_desktop_brand(state_dir, **held);
    return shown;
  }
  **held = std::move(brand);
  return {};
}

}  // namespace kel::branding
