/*
 * Holds off the desktop's idle handling while work runs, by asking logind over the system D-Bus
 * for an inhibitor. One object serves the whole process: set() has take() fetch a descriptor into
 * fd_ or release_locked() give it up, all under mutex_. Where no inhibitor can be had, the reason
 * goes to stderr once and the caller is told nothing.
 */
#include "kelvanto/platform/execution_state.hpp"

#include <unistd.h>

#include <cstdio>

#if KELVANTO_HAVE_GIO
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#endif

namespace kel::platform {

namespace {

// logind keeps an inhibitor while its file descriptor stays open: requiring the system takes
// one, clearing the requirement closes it.
class LogindExecutionState : public ExecutionState {
 public:
  ~LogindExecutionState() override { release(); }

  void set(std::uint32_t flags) override {
    std::lock_guard<std::mutex> l(mutex_);
    // Flags with neither bit leave a held inhibitor as it is.
    if (flags & kEsSystemRequired) {
      // A held descriptor is kept, so repeated requests do not stack inhibitors; a failed take()
      // leaves -1, and the next request tries again.
      if (fd_ < 0) fd_ = take();
    } else if (flags & kEsContinuous) {
      release_locked();
    }
  }

 private:
  void release() {
    std::lock_guard<std::mutex> l(mutex_);
    release_locked();
  }
  // The caller holds mutex_, which is not recursive, so set() cannot use release() here.
  void release_locked() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int take() {
#if KELVANTO_HAVE_GIO
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!bus) return unavailable(error);
    GUnixFDList* fds = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
        g_variant_new("(ssss)", "idle", "Kelvanto", "Long local tasks are running", "block"),
        G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &fds, nullptr, &error);
    g_object_unref(bus);
    if (!reply) return unavailable(error);
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    // The list hands out a duplicate, which stays open after the list is freed and is ours to
    // close.
    int fd = fds ? g_unix_fd_list_get(fds, index, &error) : -1;
    if (fds) g_object_unref(fds);
    if (fd < 0) return unavailable(error);
    return fd;
#else
    return unavailable("this build has no D-Bus client");
#endif
  }

#if KELVANTO_HAVE_GIO
  int unavailable(GError* error) {
    std::string why = error ? error->message : "no answer";
    if (error) g_error_free(error);
    return unavailable(why.c_str());
  }
#endif
  int unavailable(const char* why) {
    // Said once: the worker asks every 30 seconds and one line is enough to explain.
    if (!warned_) std::fprintf(stderr, "Keep-awake has no effect here: %s\n", why);
    warned_ = true;
    return -1;
  }

  std::mutex mutex_;
  int fd_ = -1;
  bool warned_ = false;
};

}  // namespace

std::shared_ptr<ExecutionState> system_execution_state() {
  static const auto state = std::make_shared<LogindExecutionState>();
  return state;
}

}  // namespace kel::platform
