// The process entry does nothing but start the program; the process ends with its exit code.
#include <cstdlib>

#include "app/startup.hpp"

#ifdef KELVANTO_GTK_BACKEND
#include "kelvanto/framework/gtk.hpp"
#else
#include "kelvanto/framework/headless.hpp"
#endif

#ifdef KELVANTO_ASSET_TABLE
#include "kelvanto/assets/packaged.hpp"
#include "kelvanto/assets/serve.hpp"
#endif

int main(int argc, char** argv) {
  kel::app::StartOptions options;
  options.args.assign(argv, argv + argc);
#ifdef KELVANTO_ASSET_TABLE
  options.build_context = [] { return kel::manifest::build_application_context(&kel::assets::packaged_asset_table()); };
  // The app scheme serves the packaged page from the context's table.
  options.serve = [](const kel::manifest::ApplicationContext& context, std::string_view path) {
    if (!context.assets) return kel::fw::SchemeResponse{404, "text/plain; charset=utf-8", {}};
    return kel::assets::serve_asset(*context.assets, path);
  };
#else
  options.build_context = [] { return kel::manifest::build_application_context(nullptr); };
#endif
#ifdef KELVANTO_GTK_BACKEND
  std::exit(kel::app::run_program(kel::fw::gtk::run, std::move(options)));
#else
  std::exit(kel::app::run_program(kel::fw::headless::run, std::move(options)));
#endif
}
