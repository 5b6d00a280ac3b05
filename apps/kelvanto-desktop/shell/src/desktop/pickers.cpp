#include "desktop/pickers.hpp"

#include <atomic>
#include <future>

#include "kelvanto/core/json.hpp"

namespace kel::desktop {

namespace fs = std::filesystem;

namespace {

// Hands the dialog a callback and waits for its one answer. A callback that is dropped
// unanswered breaks the promise, which counts as nothing chosen.
template <class T, class Show>
std::optional<T> wait_for_answer(Show show) {
  struct Channel {
    std::promise<std::optional<T>> promise;
    std::atomic<bool> answered{false};
  };
  auto channel = std::make_shared<Channel>();
  auto answer = channel->promise.get_future();
  show([channel](std::optional<T> value) {
    if (!channel->answered.exchange(true)) channel->promise.set_value(std::move(value));
  });
  channel.reset();
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

// Paths are bytes here; the JSON writer puts U+FFFD in place of what is not valid UTF-8.
json::Json path_text(const fs::path& path) { return path.string(); }

}  // namespace

std::string pick_folder(fw::App& app) {
  auto chosen = wait_for_answer<fs::path>(
      [&](auto done) { app.dialogs().pick_folder(fw::DialogOptions{}, std::move(done)); });
  if (!chosen) return "null";
  return json::compact(path_text(*chosen));
}

std::string pick_material_files(fw::App& app) {
  auto chosen = wait_for_answer<std::vector<fs::path>>(
      [&](auto done) { app.dialogs().pick_files(fw::DialogOptions{}, std::move(done)); });
  if (!chosen) return "null";
  json::Json list = json::Json::array();
  for (const auto& path : *chosen) list.push_back(path_text(path));
  return json::compact(list);
}

}  // namespace kel::desktop
