// The process entry does nothing but start the program; the process ends with its exit code.
#include <cstdlib>

#include "app/startup.hpp"
#include "kelvanto/core/startup_trace.hpp"
#include "updates/install.hpp"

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
  kel::startup_mark("main");
  // The guard of an update being installed is this program's own image, started by it.
  if (argc > 1 && argv[1] == kel::updates::kGuardArgument) return kel::updates::run_update_guard(argc, argv);
  // Before any thread or child: what an interrupted update left is put in order.
  kel::updates::prepare_update_start();
  kel::startup_mark("update recovery done");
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
