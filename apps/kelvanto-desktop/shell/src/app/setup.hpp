#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "kelvanto/framework/framework.hpp"
#include "kelvanto/manifest/manifest.hpp"

namespace kel::app {

struct SetupInputs {
  std::string api_token;
  std::string page_globals;
  std::uint16_t port = 0;
  std::shared_ptr<const manifest::ApplicationContext> context;
};

// The one-time setup when the loop is ready: starts the local service, registers every
// managed state, loads the brand, builds the tray and the main window. An error stops the
// program with its text.
Status setup_app(fw::App& app, const SetupInputs& inputs);

// Removes what writes cut short by a kill left in the state folder and the organizer's journal
// folder: the temporaries (".tmp" and six letters or digits) of their atomic writes.
void sweep_state_temporaries(const std::filesystem::path& state_dir);

}  // namespace kel::app
