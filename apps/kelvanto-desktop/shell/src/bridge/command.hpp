#pragma once
// How a command of the bridge is written: a body takes its values through `Args` (injected
// values first, then page arguments, in the command's order; the first that fails ends the
// call) and returns the one answer the dispatcher sends.
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "kelvanto/core/json.hpp"
#include "kelvanto/core/result.hpp"
#include "kelvanto/framework/framework.hpp"

namespace kel::bridge {

using fw::Answer;
using kel::json::Json;

// A value or the answer that ends the call (an argument or state error).
template <class T>
using Taken = tl::expected<T, Answer>;

inline Answer reject(std::string_view text) { return Answer::error_text(text); }
inline Answer reply_json(const Json& value) { return Answer::value(kel::json::compact(value)); }
inline Answer reply_null() { return Answer::value("null"); }

// A type the setup hook registers as managed state names itself once, for the errors that
// report it missing: `static constexpr std::string_view state_name = "KeepAwakeSlot";`.
template <class T>
concept NamedState = requires {
  { T::state_name } -> std::convertible_to<std::string_view>;
};

class Args {
 public:
  Args(fw::App& app, fw::InvokeCall& call, std::string_view command);

  fw::App& app() { return app_; }
  const fw::Caller& caller() const { return call_.caller; }
  std::string_view command() const { return command_; }
  // The calling webview (the view of caller().label), or null when it is gone.
  std::shared_ptr<fw::Webview> webview();

  // A managed state by its type; a state that is not there rejects the call with the type's
  // `state_name`.
  template <NamedState T>
  Taken<std::shared_ptr<T>> state() {
    auto value = app_.state<T>();
    if (!value) return tl::unexpected(Answer::error_text(fw::state_not_managed_text(command_, T::state_name)));
    return value;
  }

  // Page arguments by key. A missing key, a wrong type or a raw-byte body rejects the call with
  // the framework's invalid-arguments text naming the key and the command. `bytes` takes a
  // typed array the page sent beside the object, or a JSON array of integers 0 to 255.
  Taken<std::string> text(std::string_view key);
  // A text that is only ever written out as it is (a transcript's words), never used as a name
  // or a path: U+0000 is a character of it like any other.
  Taken<std::string> content_text(std::string_view key);
  Taken<bool> boolean(std::string_view key);
  Taken<std::uint64_t> u64(std::string_view key);
  Taken<std::optional<std::uint64_t>> optional_u64(std::string_view key);
  // The bytes stay owned by the call (or by these Args) while the body runs.
  Taken<std::span<const std::uint8_t>> bytes(std::string_view key);
  // The same bytes handed over, not copied, for a body that keeps them past its return (a save
  // waiting for its dialog); the member is then empty in the call.
  Taken<std::vector<std::uint8_t>> take_bytes(std::string_view key);
  // Where a raw answer may stream to the page as it arrives (Answer::streamed()); null when
  // the page has no such carrier.
  std::shared_ptr<fw::RawSink> raw_sink() const { return call_.raw_sink; }
  // The member as a strict-reader node, for records decoded by their owner's rules;
  // `optional` lets absent and null through as nullptr.
  Taken<const kel::json::Node*> node(std::string_view key, bool optional = false);
  // The member as it came, for values handed on whole.
  Taken<const Json*> raw(std::string_view key, bool optional = false) { return member(key, optional); }
  // A record: `decode` answers the value or the decoder's reason.
  template <class T, class F>
  Taken<T> record(std::string_view key, F decode) {
    auto n = node(key);
    if (!n) return tl::unexpected(n.error());
    Result<T> value = decode(**n);
    if (!value) return tl::unexpected(invalid(key, value.error()));
    return std::move(*value);
  }
  Answer invalid(std::string_view key, std::string_view reason) const;

  // For a body that answers later, from a callback: it takes the call's reply, and what it
  // returns is then not sent.
  fw::Reply defer_reply() {
    deferred_ = true;
    return call_.reply;
  }
  bool deferred() const { return deferred_; }

 private:
  Taken<const Json*> member(std::string_view key, bool optional);

  fw::App& app_;
  fw::InvokeCall& call_;
  std::string_view command_;
  bool parsed_ = false;
  std::optional<Json> body_;  // none: the body is not a JSON object
  std::string body_error_;
  std::string body_error_key_;  // the member the error is about, when not the one asked for
  std::vector<std::unique_ptr<kel::json::Node>> nodes_;  // records taken so far
  std::vector<std::unique_ptr<std::vector<std::uint8_t>>> decoded_;  // byte arrays read from JSON
  bool deferred_ = false;
};

enum class Mode { Sync, Async };

struct Command {
  std::string_view name;
  Mode mode;
  Answer (*body)(Args&);
};

// Each subsystem lists its commands in one constant array and exposes it as a span; the table
// (command_table.cpp) joins the subsystems' spans.
using CommandGroup = std::span<const Command>;

}  // namespace kel::bridge
