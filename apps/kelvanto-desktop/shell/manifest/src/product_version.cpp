/*
 * Returns the version as a view of static text.
 */
#include "kelvanto/manifest/manifest.hpp"

namespace kel::manifest {

std::string_view product_version() { return kVersion; }

}  // namespace kel::manifest
