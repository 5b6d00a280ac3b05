#pragma once
// Opening a path or a link with its default application. The launcher is started with an
// argument vector, never through a shell, and the call returns when the launcher has finished.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kelvanto/core/result.hpp"

namespace kel::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // The error describes why the launch failed.
  virtual Status open(const std::string& target) = 0;
};

// Linux: `xdg-open <target>`; a non-zero exit is a failure.
std::shared_ptr<Opener> system_opener();

// Records the targets; answers `error` when it is set.
class FakeOpener : public Opener {
 public:
  Status open(const std::string& target) override;
  void fail_with(std::string error);
  std::vector<std::string> opened();

 private:
  std::mutex mutex_;
  std::string error_;
  std::vector<std::string> opened_;
};

}  // namespace kel::platform
