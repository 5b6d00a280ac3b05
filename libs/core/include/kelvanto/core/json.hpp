#pragma once
// JSON for the program's own records and files.
//
// Writing uses nlohmann's ordered_json, so a record's fields come out in the order they were
// set (its declared order). Reading uses our own strict reader: it keeps every member in
// document order (duplicates included), knows the line and column where each value ends,
// and tells integers from floats exactly, which the record rules need and nlohmann's DOM
// does not keep.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kelvanto/core/result.hpp"

namespace kel::json {

using Json = nlohmann::ordered_json;

// Compact text, UTF-8 as is; invalid UTF-8 in strings is replaced, never thrown.
std::string compact(const Json& value);
// Two-space indentation, no line break after the last "}".
std::string pretty(const Json& value);
// A JSON string literal of `text`.
std::string quote(std::string_view text);

// The character a one-letter escape stands for ('n' for "\\n", ...); nothing for 'u' and for
// letters that are no escape.
std::optional<char> unescaped(char letter);

struct Pos {
  std::size_t line = 1;
  std::size_t column = 0;
};

enum class Kind { Null, Bool, Int, UInt, Float, String, Array, Object };

struct Member;

struct Node {
  Kind kind = Kind::Null;
  Pos end;               // where reading of this value stopped
  bool boolean = false;
  std::int64_t int_value = 0;    // Kind::Int (negative integers)
  std::uint64_t uint_value = 0;  // Kind::UInt (non-negative integers)
  double float_value = 0;        // Kind::Float
  std::string text;              // Kind::String
  std::vector<Node> items;       // Kind::Array
  std::vector<Member> members;   // Kind::Object, document order, duplicates kept

  bool is_null() const { return kind == Kind::Null; }
  // The first member with this key, or null.
  const Node* find(std::string_view key) const;
};

struct Member {
  std::string key;
  Pos key_end;
  Node value;
};

// How deep arrays and objects may nest; deeper input is refused rather than recursed into.
inline constexpr int kMaxDepth = 128;

// Parses one JSON value with optional whitespace around it. Errors read like
// "expected value at line 1 column 3" / "trailing characters at line 2 column 1".
Result<Node> parse(std::string_view text);

// The node as an nlohmann value (duplicate keys: the last wins).
Json to_json(const Node& node);

// "{message} at line {l} column {c}"
std::string at(std::string message, const Pos& pos);
// "string \"abc\"", "integer `5`", "floating point `1.5`", "boolean `true`", "null",
// "sequence", "map": how a value is named in a type error.
std::string describe(const Node& node);
// "invalid type: {describe}, expected {expected} at line {l} column {c}"
std::string invalid_type(const Node& node, std::string_view expected);

// Scalar decoders: each fails with invalid_type naming what was expected.
Result<std::string> as_text(const Node& node);
Result<bool> as_bool(const Node& node);
Result<std::uint64_t> as_u64(const Node& node);
Result<std::int64_t> as_i64(const Node& node);
Result<std::uint32_t> as_u32(const Node& node);
Result<std::uint16_t> as_u16(const Node& node);
Result<std::uint8_t> as_u8(const Node& node);
Result<double> as_f64(const Node& node);

// One field of a record: its key, whether it may be absent, and how to take its value.
struct Field {
  std::string_view name;
  bool optional = false;
  std::function<Status(const Node&)> read;
};

// Reads a record given as an object (keys in any order, unknown keys skipped, a second
// occurrence of a field fails with "duplicate field `x`", a missing required field with
// "missing field `x`") or as an array of its fields in order. `expected` names the record in
// errors, e.g. "struct OrganizationJournal".
Status read_record(const Node& node, std::span<const Field> fields, std::string_view expected);

// Reads a sequence, calling `each` for every element in order.
Status read_array(const Node& node, const std::function<Status(const Node&)>& each,
                  std::string_view expected = "a sequence");

}  // namespace kel::json
