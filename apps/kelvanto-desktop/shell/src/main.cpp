// The process entry does nothing but start the program; the process ends with its exit code.
#include <cstdlib>

#include "app/startup.hpp"

#ifdef KELVANTO_GTK_BACKEND
#include "kelvanto/framework/gtk.hpp"
#else
#include "kelvanto/framework/headless.hpp"
#endif

int main(int argc, char** argv) {
  kel::app::StartOptions options;
  options.args.assign(argv, argv + argc);
  options.build_context = [] { return kel::manifest::build_application_context(nullptr); };
#ifdef KELVANTO_GTK_BACKEND
  std::exit(kel::app::run_program(kel::fw::gtk::run, std::move(options)));
#else
  std::exit(kel::app::run_program(kel::fw::headless::run, std::move(options)));
#endif
}
