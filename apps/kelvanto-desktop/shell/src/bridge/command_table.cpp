// The commands the main page may call, joined from the subsystems that own their bodies.
#include <array>

#include "dispatcher.hpp"

namespace kel::bridge {

std::span<const CommandGroup> command_groups() {
  static const std::array<CommandGroup, 0> groups = {};
  return groups;
}

}  // namespace kel::bridge
