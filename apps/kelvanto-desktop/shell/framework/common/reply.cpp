/*
 * Carries one answer back to the caller of a command, builds the error texts, and parses a
 * command's arguments within a nesting limit.
 */
#include <atomic>

#include "kelvanto/framework/framework.hpp"

namespace kel::fw {

// Shared by all copies of a Reply, so that they agree on whether the answer was given.
struct Reply::State {
  std::function<void(Answer)> deliver;
  std::atomic<bool> answered{false};
};

Reply::Reply(std::function<void(Answer)> deliver) : state_(std::make_shared<State>()) {
  state_->deliver = std::move(deliver);
}

void Reply::operator()(Answer answer) const {
  // The exchange tests and sets in one step, so of two threads answering at once only one
  // delivers; later answers are dropped.
  if (!state_ || state_->answered.exchange(true)) return;
  if (state_->deliver) state_->deliver(std::move(answer));
}

bool Reply::answered() const { return state_ && state_->answered.load(); }

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

std::string state_not_managed_text(std::string_view command, std::string_view type_name) {
  return "state not managed for field `" + std::string(type_name) + "` on command `" + std::string(command) +
         "`. You must call `.manage()` before using this command";
}

Result<Json> parse_args(std::string_view text, std::string* deep_key) {
  // The JSON parser takes a NUL byte for the end of its input, so "{}" followed by NUL and more
  // text would pass as "{}".
  if (text.find('\0') != std::string_view::npos) return fail("the arguments are not valid JSON");
  bool too_deep = false;
  std::string outer_key;
  auto limit = [&too_deep, &outer_key](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1 && parsed.is_string()) outer_key = parsed.get<std::string>();
    // The outermost container has depth 0, so kMaxDepth nested containers pass and one more is
    // refused.
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= json::kMaxDepth)
      too_deep = true;
    return !too_deep;
  };
  Json value = Json::parse(text, limit, false);
  // Tested before the discarded check, because the limit discards values too and the text would be
  // reported as invalid JSON.
  if (too_deep) {
    if (deep_key) *deep_key = outer_key;
    return fail("the arguments nest too deeply");
  }
  if (value.is_discarded()) return fail("the arguments are not valid JSON");
  return value;
}

}  // namespace kel::fw
