#pragma once
// Results and errors are values: a command body, a file operation or a decoder answers its
// value or one error sentence, and no exception crosses a subsystem boundary or a thread.
#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace kel {

template <class T, class E = std::string>
using Result = tl::expected<T, E>;

using Status = Result<void>;

inline tl::unexpected<std::string> fail(std::string message) {
  return tl::unexpected<std::string>(std::move(message));
}

inline Status ok() { return {}; }

}  // namespace kel
