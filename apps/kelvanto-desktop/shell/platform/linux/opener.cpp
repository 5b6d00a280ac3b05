/*
 * Opens a target by running xdg-open, found through PATH, and blocks until that process ends. Only
 * exit status 0 is success; a failed start, a failed wait, another exit status and a signal each
 * get their own error text.
 */
#include "kelvanto/platform/opener.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>  // environ (C++ compilers define _GNU_SOURCE)

#include <cerrno>

#include "kelvanto/core/fs.hpp"

namespace kel::platform {

namespace {

class XdgOpener : public Opener {
 public:
  Status open(const std::string& target) override {
    // An argument vector: the target is one argument whatever it holds.
    std::string program = "xdg-open";
    char* argv[] = {program.data(), const_cast<char*>(target.c_str()), nullptr};
    pid_t pid = 0;
    int err = ::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
    // posix_spawnp returns its error number, so errno is not consulted here.
    if (err != 0) return fail("Could not start xdg-open: " + os_error_text(err));
    int status = 0;
    // A signal may interrupt the wait; trying again still collects the child's status.
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return fail("Could not wait for xdg-open: " + os_error_text(errno));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    if (WIFEXITED(status)) return fail("xdg-open failed with exit status " + std::to_string(WEXITSTATUS(status)));
    return fail("xdg-open ended by signal " + std::to_string(WTERMSIG(status)));
  }
};

}  // namespace

std::shared_ptr<Opener> system_opener() {
  static const auto opener = std::make_shared<XdgOpener>();
  return opener;
}

}  // namespace kel::platform
