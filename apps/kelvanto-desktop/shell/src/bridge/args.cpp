/*
 * Turns the arguments of one bridge call into typed values or a ready error answer. The getters go
 * through member(), which parses the body on first use and keeps the object or the error for later
 * requests. Byte arguments sent beside the object are looked up first and need no parsing. Decoded
 * bytes and nodes are stored in the Args object, so spans and pointers handed out must not outlive
 * it.
 */
#include "command.hpp"

namespace kel::bridge {

Args::Args(fw::App& app, fw::InvokeCall& call, std::string_view command)
    : app_(app), call_(call), command_(command) {}

std::shared_ptr<fw::Webview> Args::webview() { return app_.webview(call_.caller.label); }

Answer Args::invalid(std::string_view key, std::string_view reason) const {
  return Answer::error_text(fw::invalid_args_text(command_, key, reason));
}

Taken<const Json*> Args::member(std::string_view key, bool optional) {
  if (!parsed_) {
    // Set before parsing, so a failed body is not parsed again; later requests get the same stored
    // error.
    parsed_ = true;
    if (const auto* text = std::get_if<std::string>(&call_.body)) {
      auto value = fw::parse_args(*text, &body_error_key_);
      if (!value) body_error_ = value.error();
      else if (!value->is_object()) body_error_ = "the arguments must be a JSON object";
      else body_ = std::move(*value);
    } else {
      body_error_ = "the arguments are raw bytes, not a JSON object";
    }
  }
  // When the parser blamed a particular member, the answer names that one instead of the key asked
  // for.
  if (!body_) return tl::unexpected(invalid(body_error_key_.empty() ? key : std::string_view(body_error_key_), body_error_));
  auto it = body_->find(std::string(key));
  // Optional members treat absent and null alike. For required ones only absence fails here: an
  // explicit null is passed on, and the typed getter reports it as "invalid type: null".
  if (it == body_->end() || it->is_null()) {
    if (optional) return nullptr;
    if (it == body_->end())
      return tl::unexpected(invalid(key, "command " + std::string(command_) + " missing required key " + std::string(key)));
  }
  return &*it;
}

namespace {
std::string type_of(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + v.dump() + "`";
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    // By default dump() throws on invalid UTF-8; replacing the bad bytes lets the error text still
    // be built.
    case Json::value_t::string: return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}
std::string invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + type_of(v) + ", expected " + std::string(expected);
}
}  // namespace

Taken<std::string> Args::content_text(std::string_view key) {
  auto m = member(key, false);
  if (!m) return tl::unexpected(m.error());
  if (!(*m)->is_string()) return tl::unexpected(invalid(key, invalid_type(**m, "a string")));
  return (*m)->get_ref<const std::string&>();
}

Taken<std::string> Args::text(std::string_view key) {
  auto text = content_text(key);
  // A NUL would cut the text wherever it becomes a C string (a path, a name): "/tmp\0/x" would
  // open "/tmp".
  if (text && text->find('\0') != std::string::npos)
    return tl::unexpected(invalid(key, "the text contains a NUL character"));
  return text;
}

Taken<bool> Args::boolean(std::string_view key) {
  auto m = member(key, false);
  if (!m) return tl::unexpected(m.error());
  if (!(*m)->is_boolean()) return tl::unexpected(invalid(key, invalid_type(**m, "a boolean")));
  return (*m)->get<bool>();
}

namespace {
Result<std::uint64_t> exact_u64(const Json& v) {
  // Unsigned comes first because is_number_integer() is also true for unsigned values, and those
  // above the int64 range would turn negative below. A -3 is an invalid value, while 1.0 is an
  // invalid type even though it is whole.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
    return fail("invalid value: " + type_of(v) + ", expected u64");
  }
  return fail(invalid_type(v, "u64"));
}
}  // namespace

Taken<std::uint64_t> Args::u64(std::string_view key) {
  auto m = member(key, false);
  if (!m) return tl::unexpected(m.error());
  auto v = exact_u64(**m);
  if (!v) return tl::unexpected(invalid(key, v.error()));
  return *v;
}

Taken<std::optional<std::uint64_t>> Args::optional_u64(std::string_view key) {
  auto m = member(key, true);
  if (!m) return tl::unexpected(m.error());
  if (!*m) return std::optional<std::uint64_t>();
  auto v = exact_u64(**m);
  if (!v) return tl::unexpected(invalid(key, v.error()));
  return std::optional<std::uint64_t>(*v);
}

Taken<std::span<const std::uint8_t>> Args::bytes(std::string_view key) {
  for (const auto& [name, value] : call_.byte_args)
    if (name == key) return std::span<const std::uint8_t>(value);
  auto m = member(key, false);
  if (!m) return tl::unexpected(m.error());
  const Json& v = **m;
  if (!v.is_array()) return tl::unexpected(invalid(key, invalid_type(v, "a sequence")));
  std::vector<std::uint8_t> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    auto n = exact_u64(item);
    // One bad item rejects the whole array. 256 passes as u64 and is reported as outside u8; -1 or
    // a string keeps the message from exact_u64.
    if (!n || *n > 255)
      return tl::unexpected(invalid(key, n ? "invalid value: " + type_of(item) + ", expected u8" : n.error()));
    out.push_back(static_cast<std::uint8_t>(*n));
  }
  // The span only points at the bytes, so the vector is stored here to outlive this function.
  decoded_.push_back(std::make_unique<std::vector<std::uint8_t>>(std::move(out)));
  return std::span<const std::uint8_t>(*decoded_.back());
}

Taken<std::vector<std::uint8_t>> Args::take_bytes(std::string_view key) {
  for (auto& [name, value] : call_.byte_args)
    if (name == key) return std::move(value);
  auto decoded = bytes(key);
  if (!decoded) return tl::unexpected(decoded.error());
  // The loop above found no byte argument with this key, so bytes() has just decoded a JSON array
  // and put it last. Moving it out and dropping the empty holder leaves earlier arrays in place.
  auto out = std::move(*decoded_.back());
  decoded_.pop_back();
  return out;
}

Taken<const kel::json::Node*> Args::node(std::string_view key, bool optional) {
  auto m = member(key, optional);
  if (!m) return tl::unexpected(m.error());
  if (!*m) return nullptr;
  // The value is written out as compact JSON and read again, because the node type comes from a
  // different parser than the body.
  auto parsed = kel::json::parse(kel::json::compact(**m));
  if (!parsed) return tl::unexpected(invalid(key, parsed.error()));
  // Each node has its own allocation, so pointers returned earlier stay valid when the vector
  // grows.
  nodes_.push_back(std::make_unique<kel::json::Node>(std::move(*parsed)));
  return nodes_.back().get();
}

}  // namespace kel::bridge
