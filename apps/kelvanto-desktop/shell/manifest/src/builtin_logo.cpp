/*
 * Gives callers a non-owning view of the built-in logo bytes.
 */
#include "builtin_logo.hpp"

#include "kelvanto/manifest/manifest.hpp"

namespace kel::manifest {

std::span<const std::uint8_t> builtin_logo_png() { return kBuiltinLogoPng; }

}  // namespace kel::manifest
