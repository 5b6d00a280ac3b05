/*
 * Here a path is absolute exactly when is_posix_absolute() says so.
 */
#include "kelvanto/platform/path_rule.hpp"

namespace kel::platform {

bool is_absolute_path(std::string_view path) { return is_posix_absolute(path); }

}  // namespace kel::platform
