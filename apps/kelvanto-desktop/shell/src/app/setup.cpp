#include "app/setup.hpp"

#include "app/main_window.hpp"
#include "branding/startup_brand.hpp"

namespace kel::app {

Status setup_app(fw::App& app, SetupInputs inputs) {
  // Brand: the built-in default until a stored brand can be loaded.
  branding::StartupBrand brand = branding::default_startup_brand();
  std::optional<fw::Icon> logo;

  auto desktop_brand = std::make_shared<branding::DesktopBrand>();
  **desktop_brand->slot.lock() = brand;
  app.manage(desktop_brand);

  if (auto r = create_main_window(app, inputs.page_globals, brand, logo); !r) return r;
  return {};
}

}  // namespace kel::app
