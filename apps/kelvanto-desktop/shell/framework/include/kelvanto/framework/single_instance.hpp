#pragma once
// One running instance per user and application identifier, over a Unix socket. The first
// start listens; a later start hands over its arguments and working folder and is told to end.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvanto/core/result.hpp"
#include "kelvanto/framework/framework.hpp"

namespace kel::fw {

class SingleInstance {
 public:
  using Handler = std::function<void(std::vector<std::string> args, std::string cwd)>;

  // Either becomes the primary instance (listening; `on_second` runs on the listener thread for
  // every later start) or, when another instance answers, hands over and reports `handed_over`.
  // With `owned_folder`, the primary also owns that folder (a lock in it, held for its life); a
  // start that finds the folder owned hands over to its owner wherever that one listens, or
  // fails saying who owns it, and never becomes a second primary on the same folder.
  static Result<std::unique_ptr<SingleInstance>> acquire(const std::string& identifier,
                                                         const std::vector<std::string>& args,
                                                         Handler on_second, bool* handed_over,
                                                         const std::filesystem::path& owned_folder = {});
  ~SingleInstance();

  static std::string socket_path(const std::string& identifier);

 private:
  SingleInstance() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A backend's start: when the program asks for one instance (`on_second_instance` is set),
// becomes it, keeping it in `instance`, or hands over to the running one. Answers the code to
// exit with now (0 after handing over, 101 with the error on stderr), or nothing to go on.
std::optional<int> acquire_or_hand_over(const Builder& builder, SingleInstance::Handler on_second,
                                        std::unique_ptr<SingleInstance>& instance);

}  // namespace kel::fw
