#pragma once
// The catalogue of the interactive command line's slash commands, and the fixed answer on
// native computer control.
#include <string>

namespace kel::desktop {

// {"commands":[...23 rows...],"schema_version":2}, keys in alphabetical order, compact.
std::string command_registry_json();

// {"supported":false,"accessibility":true}
std::string native_computer_access_json();

}  // namespace kel::desktop
