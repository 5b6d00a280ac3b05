// The strict JSON reader and record decoding: any text either reads or fails with a
// positioned error; a value that reads converts and decodes as a record without fault.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kelvanto/core/json.hpp"

namespace json = kel::json;

namespace {
// Adapts a scalar decoder to the Status that a Field's read must return. `out` is assigned only on
// success; a failed decode passes its error on and leaves `out` as it was.
template <typename Decode, typename T>
kel::Status take(Decode decode, const json::Node& node, T& out) {
  auto value = decode(node);
  if (!value) return tl::unexpected(value.error());
  out = *value;
  return {};
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto node = json::parse(text);
  if (!node) {
    // A refusal is a normal outcome, but one whose message lacks a position stops the run.
    if (node.error().find(" at line ") == std::string::npos) std::abort();
    return 0;
  }
  (void)json::to_json(*node);
  (void)json::describe(*node);
  std::string name;
  std::uint64_t count = 0;
  std::int64_t offset = 0;
  double ratio = 0;
  bool flag = false;
  std::vector<std::string> tags;
  // The element is appended before the decode runs, so one that is not a string leaves an empty
  // entry in `tags`.
  auto tag = [&](const json::Node& item) { return take(json::as_text, item, tags.emplace_back()); };
  // The readers capture the locals above by reference, so those must outlive read_record. Only
  // `name` is required: `{"count":5}` fails for want of it.
  const json::Field fields[] = {
      {"name", false, [&](const json::Node& n) { return take(json::as_text, n, name); }},
      {"count", true, [&](const json::Node& n) { return take(json::as_u64, n, count); }},
      {"offset", true, [&](const json::Node& n) { return take(json::as_i64, n, offset); }},
      {"ratio", true, [&](const json::Node& n) { return take(json::as_f64, n, ratio); }},
      {"flag", true, [&](const json::Node& n) { return take(json::as_bool, n, flag); }},
      {"tags", true, [&](const json::Node& n) { return json::read_array(n, tag); }},
  };
  (void)json::read_record(*node, fields, "struct FuzzRecord");
  // Unary plus turns each captureless lambda into a plain function pointer; without it the three
  // closure types differ and the braced list has no common element type.
  for (auto* narrow : {+[](const json::Node& n) { return json::as_u32(n).has_value(); },
                       +[](const json::Node& n) { return json::as_u16(n).has_value(); },
                       +[](const json::Node& n) { return json::as_u8(n).has_value(); }})
    (void)narrow(*node);
  return 0;
}
