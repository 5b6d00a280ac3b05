#include "desktop/keep_awake.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "desktop/platform_services.hpp"
#include "kelvanto/core/fs.hpp"
#include "kelvanto/core/json.hpp"
#include "kelvanto/core/state_dir.hpp"

namespace kel::desktop {

namespace {

constexpr std::uint32_t kRequired = platform::kEsContinuous | platform::kEsSystemRequired;

}  // namespace

KeepAwakeWorker::KeepAwakeWorker(std::shared_ptr<Shared> shared, std::thread thread)
    : shared_(std::move(shared)), thread_(std::move(thread)) {}

KeepAwakeWorker& KeepAwakeWorker::operator=(KeepAwakeWorker&& other) noexcept {
  if (this != &other) {
    stop();
    shared_ = std::move(other.shared_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

KeepAwakeWorker::~KeepAwakeWorker() { stop(); }

void KeepAwakeWorker::stop() {
  if (shared_) {
    {
      // Under the mutex, so the worker cannot miss the wake-up between its look and its wait.
      std::lock_guard<std::mutex> l(shared_->mutex);
      shared_->stop.store(true, std::memory_order_seq_cst);
    }
    shared_->wake.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

KeepAwakeWorker start_keep_awake_worker(std::shared_ptr<platform::ExecutionState> state,
                                        std::chrono::milliseconds period) {
  auto shared = std::make_shared<KeepAwakeWorker::Shared>();
  try {
    std::thread thread([shared, state, period] {
      auto stopped = [&] { return shared->stop.load(std::memory_order_seq_cst); };
      state->set(kRequired);
      while (!stopped()) {
        state->set(kRequired);
        // Waits out the period unless stopped: the predicate is checked under the mutex first,
        // so a stop that came after the look above is not missed.
        std::unique_lock<std::mutex> l(shared->mutex);
        shared->wake.wait_for(l, period, stopped);
      }
      state->set(platform::kEsContinuous);
    });
    return KeepAwakeWorker(std::move(shared), std::move(thread));
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
    std::abort();
  }
}

void stop_keep_awake_worker(KeepAwakeWorker& worker) { worker.stop(); }

bool keep_awake_requested(const std::filesystem::path& state_dir) {
  auto text = read_file(state_dir / kDesktopSettingsFile);
  if (!text) return false;
  auto value = json::parse(*text);
  if (!value || value->kind != json::Kind::Object) return false;
  // A repeated key counts as its last occurrence, as a JSON object read into a map would.
  const json::Node* keep_awake = nullptr;
  for (const auto& member : value->members)
    if (member.key == "keep_awake") keep_awake = &member.value;
  return keep_awake && keep_awake->kind == json::Kind::Bool && keep_awake->boolean;
}

std::shared_ptr<KeepAwakeSlot> keep_awake_at_start(const DesktopPlatform& services) {
  auto slot = std::make_shared<KeepAwakeSlot>(services);
  if (keep_awake_requested(resolve_state_dir()))
    *slot->worker.lock_ignoring_poison() = start_keep_awake_worker(slot->execution_state, slot->period);
  return slot;
}

// The slot holds only a handle, which is whole at every moment, so a holder that failed leaves
// nothing half-changed: every user goes on past a poisoned lock.
void stop_keep_awake_at_exit(fw::App& app) {
  auto slot = app.state<KeepAwakeSlot>();
  if (!slot) return;
  auto held = slot->worker.lock_ignoring_poison();
  std::optional<KeepAwakeWorker> worker = std::move(*held);
  held->reset();
  if (worker) stop_keep_awake_worker(*worker);
}

bool set_keep_awake(KeepAwakeSlot& slot, bool enabled) {
  auto held = slot.worker.lock_ignoring_poison();
  if (enabled && !*held) {
    *held = start_keep_awake_worker(slot.execution_state, slot.period);
  } else if (!enabled && *held) {
    std::optional<KeepAwakeWorker> worker = std::move(*held);
    held->reset();
    stop_keep_awake_worker(*worker);
  }
  const bool on = held->has_value();
  // The choice is remembered for the next start; a failure to write it changes nothing now.
  auto dir = resolve_state_dir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  (void)write_file_atomic(dir / kDesktopSettingsFile, on ? R"({"keep_awake":true})" : R"({"keep_awake":false})");
  return on;
}

bool get_keep_awake(KeepAwakeSlot& slot) { return slot.worker.lock_ignoring_poison()->has_value(); }

}  // namespace kel::desktop
