#pragma once
// The save dialog without a waiting thread: the framework answers by callback, and what
// follows the answer runs as a job on the blocking pool.
#include <filesystem>
#include <functional>
#include <optional>

#include "kelvanto/framework/framework.hpp"

namespace kel::exports {

using Chosen = std::optional<std::filesystem::path>;

// `then` runs once on the blocking pool with the chosen path, or none when the user cancelled
// (or the dialog went away without answering).
void save_dialog_then(fw::App& app, fw::DialogOptions options, std::function<void(Chosen)> then);

}  // namespace kel::exports
