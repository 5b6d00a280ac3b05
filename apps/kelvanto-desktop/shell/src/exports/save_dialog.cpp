#include "exports/save_dialog.hpp"

#include <atomic>
#include <memory>

namespace kel::exports {

namespace {

// Runs `then` once: with the dialog's answer, or with none when the answer is dropped unsent.
class Continuation {
 public:
  Continuation(fw::App& app, std::function<void(Chosen)> then) : app_(app), then_(std::move(then)) {}
  ~Continuation() { run(std::nullopt); }
  void run(Chosen chosen) {
    if (done_.exchange(true)) return;
    (void)app_.runtime().spawn_blocking([then = std::move(then_), chosen = std::move(chosen)] { then(chosen); });
  }

 private:
  fw::App& app_;
  std::function<void(Chosen)> then_;
  std::atomic<bool> done_{false};
};

}  // namespace

void save_dialog_then(fw::App& app, fw::DialogOptions options, std::function<void(Chosen)> then) {
  auto continuation = std::make_shared<Continuation>(app, std::move(then));
  app.dialogs().save_file(std::move(options), [continuation](Chosen chosen) { continuation->run(std::move(chosen)); });
}

}  // namespace kel::exports
