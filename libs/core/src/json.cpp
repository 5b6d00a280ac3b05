/*
 * Reads JSON text into a tree of nodes that remember where they ended, and turns such trees into
 * typed values or into errors that name a line and column. `parse` runs a recursive-descent
 * `Parser` whose methods share one byte index and position and pass the first failure straight up.
 * Callers then take values out through `as_text`, `as_u16` and the like, or through `read_record`
 * and `read_array`, which call back for fields and items. `to_json` gives the library's own value
 * instead, while `compact`, `pretty` and `quote` write text.
 */
#include "kelvanto/core/json.hpp"

#include <locale.h>
#include <stdlib.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "kelvanto/core/utf8.hpp"

namespace kel::json {

// The `replace` handler keeps `dump` from throwing on strings that are not valid UTF-8; the bad
// bytes come out as U+FFFD.
std::string compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string quote(std::string_view text) {
  // Written directly for valid UTF-8 (the same text the printer gives: quote, backslash and
  // control characters escaped, the rest as it is), so long documents written field by field
  // stay cheap; other text goes through the printer, which replaces what is not UTF-8.
  if (!is_valid_utf8(text)) return compact(Json(std::string(text)));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += kHex[(c >> 4) & 0xf];
          out += kHex[c & 0xf];
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

// Covers the one-letter escapes only. `u` gives nullopt like an unknown letter, so `parse_string`
// has to test for it afterwards.
std::optional<char> unescaped(char letter) {
  switch (letter) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return std::nullopt;
  }
}

// Compares members in document order, so with a repeated key the first one wins, whereas `to_json`
// keeps the last. The pointer refers into this node and lasts only as long as `members` is left
// alone.
const Node* Node::find(std::string_view key) const {
  for (const auto& m : members)
    if (m.key == key) return &m.value;
  return nullptr;
}

std::string at(std::string message, const Pos& pos) {
  message += " at line " + std::to_string(pos.line) + " column " + std::to_string(pos.column);
  return message;
}

namespace {

// Invariant: `pos_` describes the bytes before `i_`, which holds because only `advance` moves
// either. Error branches usually consume the offending byte before calling `error`, so that the
// reported column counts it.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<Node> run() {
    skip_ws();
    auto value = parse_value(0);
    if (!value) return value;
    skip_ws();
    // One document is the whole input: `1 2` fails here, at the `2`, while blanks after the value
    // are fine.
    if (i_ < text_.size()) {
      advance();
      return fail(at("trailing characters", pos_));
    }
    return value;
  }

 private:
  bool eof() const { return i_ >= text_.size(); }
  // Does no bounds check, and neither does `advance`; callers must rule out `eof()` first.
  char peek() const { return text_[i_]; }
  char advance() {
    char c = text_[i_++];
    if (c == '\n') {
      ++pos_.line;
      // Column 0 means that nothing on the new line has been read yet, so its first byte becomes
      // column 1. Columns count bytes, not characters: a two-byte character moves the column by
      // two.
      pos_.column = 0;
    } else {
      ++pos_.column;
    }
    return c;
  }
  void skip_ws() {
    while (!eof()) {
      char c = peek();
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
        advance();
      else
        break;
    }
  }
  tl::unexpected<std::string> error(std::string message) { return fail(at(std::move(message), pos_)); }

  // Expects leading blanks to be skipped already. `depth` is the number of containers around this
  // value; only arrays and objects check it.
  Result<Node> parse_value(int depth) {
    if (eof()) return error("EOF while parsing a value");
    char c = peek();
    switch (c) {
      case '{':
        return parse_object(depth);
      case '[':
        return parse_array(depth);
      case '"': {
        Node n;
        n.kind = Kind::String;
        auto s = parse_string();
        if (!s) return tl::unexpected(s.error());
        n.text = std::move(*s);
        n.end = pos_;
        return n;
      }
      case 't':
        return parse_literal("true", Kind::Bool, true);
      case 'f':
        return parse_literal("false", Kind::Bool, false);
      case 'n':
        return parse_literal("null", Kind::Null, false);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return parse_number();
        advance();
        return error("expected value");
    }
  }

  // Matches byte by byte, so `trux` fails at the `x` and `tru` at the end of input. What follows
  // the word is left to the caller: in `truex` the `x` is rejected as a trailing character or a
  // missing comma.
  Result<Node> parse_literal(std::string_view word, Kind kind, bool value) {
    for (char expected : word) {
      if (eof()) return error("EOF while parsing a value");
      if (advance() != expected) return error("expected ident");
    }
    Node n;
    n.kind = kind;
    n.boolean = value;
    n.end = pos_;
    return n;
  }

  // Walks the JSON number grammar first and converts afterwards, because the C conversion
  // functions accept more than JSON does, such as hexadecimal or `inf`. The caller has made sure
  // that the current byte is `-` or a digit.
  Result<Node> parse_number() {
    std::size_t start = i_;
    bool negative = false;
    bool is_float = false;
    if (peek() == '-') {
      negative = true;
      advance();
    }
    if (eof()) return error("EOF while parsing a value");
    if (peek() == '0') {
      advance();
      // A leading zero must stand alone: `0` and `0.5` pass, `01` fails at the `1`.
      if (!eof() && peek() >= '0' && peek() <= '9') {
        advance();
        return error("invalid number");
      }
    } else if (peek() >= '1' && peek() <= '9') {
      while (!eof() && peek() >= '0' && peek() <= '9') advance();
    } else {
      advance();
      return error("invalid number");
    }
    if (!eof() && peek() == '.') {
      is_float = true;
      advance();
      if (eof() || !(peek() >= '0' && peek() <= '9')) {
        if (!eof()) advance();
        return error("invalid number");
      }
      while (!eof() && peek() >= '0' && peek() <= '9') advance();
    }
    if (!eof() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      advance();
      if (!eof() && (peek() == '+' || peek() == '-')) advance();
      if (eof() || !(peek() >= '0' && peek() <= '9')) {
        if (!eof()) advance();
        return error("invalid number");
      }
      while (!eof() && peek() >= '0' && peek() <= '9') advance();
    }
    // Copied because the C functions need a terminating NUL, which a `string_view` into the text
    // does not promise.
    std::string literal(text_.substr(start, i_ - start));
    Node n;
    n.end = pos_;
    if (!is_float) {
      // The conversions set `errno` only on failure, so a stale ERANGE from an earlier call would
      // send a good integer down the floating-point path. A real ERANGE falls through on purpose:
      // 18446744073709551616 is one past the unsigned range and becomes a Float.
      errno = 0;
      if (negative) {
        long long v = std::strtoll(literal.c_str(), nullptr, 10);
        if (errno != ERANGE) {
          n.kind = v == 0 ? Kind::UInt : Kind::Int;  // "-0" is the integer 0
          n.int_value = v;
          n.uint_value = 0;
          return n;
        }
      } else {
        unsigned long long v = std::strtoull(literal.c_str(), nullptr, 10);
        if (errno != ERANGE) {
          n.kind = Kind::UInt;
          n.uint_value = v;
          return n;
        }
      }
    }
    // Floats and integers beyond 64 bits are read as floating point, as JSON readers do.
    n.kind = Kind::Float;
    // The toolkit switches the process to the user's locale; JSON's decimal point is always ".".
#ifdef _WIN32
    static const _locale_t c_locale = ::_create_locale(LC_ALL, "C");
    n.float_value = ::_strtod_l(literal.c_str(), nullptr, c_locale);
#else
    // Created once, on first use, and kept for the life of the process, since building a locale
    // for each number would be wasteful.
    static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
    n.float_value = ::strtod_l(literal.c_str(), nullptr, c_locale);
#endif
    // `1e400` overflows to infinity, which JSON cannot express, so it is refused. A number too
    // small to represent is still finite and passes.
    if (!std::isfinite(n.float_value)) return error("number out of range");
    return n;
  }

  Result<std::uint32_t> parse_hex4() {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      if (eof()) return error("EOF while parsing a string");
      char c = advance();
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return error("invalid escape");
    }
    return v;
  }

  // Checks one UTF-8 sequence starting at the current byte and copies it.
  Status copy_utf8(std::string& out) {
    auto lead = static_cast<unsigned char>(peek());
    // Number of continuation bytes the lead byte calls for, or -1 for a byte that cannot lead:
    // 0x80 to 0xBF are continuations, and 0xC0 and 0xC1 could only begin overlong forms. Leads
    // above 0xF4 land in the two-byte case, which is why the next test names them separately.
    int extra = lead >= 0xF0 && lead <= 0xF4 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : -1;
    if (lead > 0xF4 || extra < 0) {
      advance();
      return error("invalid unicode code point");
    }
    // The mask leaves the payload bits of the lead: 0x1F, 0x0F or 0x07 for one, two or three
    // continuation bytes. With C3 A9, the lead gives 3 and the next byte 0x29, so `cp` becomes
    // 0xE9.
    std::uint32_t cp = lead & (0x3F >> extra);
    out += static_cast<char>(advance());
    for (int k = 0; k < extra; ++k) {
      if (eof()) return error("EOF while parsing a string");
      auto c = static_cast<unsigned char>(peek());
      if ((c & 0xC0) != 0x80) return error("invalid unicode code point");
      cp = (cp << 6) | (c & 0x3F);
      out += static_cast<char>(advance());
    }
    // The shape alone does not make a sequence valid. This refuses overlong forms, encoded
    // surrogates and values past U+10FFFF, so text that gets through is proper UTF-8. Bytes
    // already added to `out` do not matter, as the caller drops the string on failure.
    if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
      return error("invalid unicode code point");
    return {};
  }

  // Must be called on the opening quote. Returns the decoded text with the closing quote consumed,
  // so `pos_` is then just past the string.
  Result<std::string> parse_string() {
    advance();  // opening quote
    std::string out;
    for (;;) {
      if (eof()) return error("EOF while parsing a string");
      char c = peek();
      if (c == '"') {
        advance();
        return out;
      }
      // Control characters must come escaped, even tab and newline, which matches what `quote`
      // writes.
      if (static_cast<unsigned char>(c) < 0x20) {
        advance();
        return error("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c == '\\') {
        advance();
        if (eof()) return error("EOF while parsing a string");
        char e = advance();
        if (auto plain = unescaped(e)) {
          out += *plain;
          continue;
        }
        if (e != 'u') return error("invalid escape");
        auto hi = parse_hex4();
        if (!hi) return tl::unexpected(hi.error());
        std::uint32_t cp = *hi;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return error("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (eof() || peek() != '\\') return error("unexpected end of hex escape");
          advance();
          if (eof() || advance() != 'u') return error("unexpected end of hex escape");
          auto lo = parse_hex4();
          if (!lo) return tl::unexpected(lo.error());
          if (*lo < 0xDC00 || *lo > 0xDFFF) return error("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
        }
        append_utf8(out, static_cast<char32_t>(cp));
        continue;
      }
      if (static_cast<unsigned char>(c) < 0x80) {
        out += advance();
      } else if (auto r = copy_utf8(out); !r) {
        return tl::unexpected(r.error());
      }
    }
  }

  Result<Node> parse_array(int depth) {
    // Nesting uses the call stack, here and later in `to_json`, so the limit keeps deeply nested
    // input from exhausting it. The outermost container has depth 0, which allows `kMaxDepth`
    // levels.
    if (depth >= kMaxDepth) {
      advance();
      return error("recursion limit exceeded");
    }
    advance();
    Node n;
    n.kind = Kind::Array;
    skip_ws();
    // The empty array needs its own exit, because the loop below demands a value first.
    if (!eof() && peek() == ']') {
      advance();
      n.end = pos_;
      return n;
    }
    for (;;) {
      skip_ws();
      auto item = parse_value(depth + 1);
      if (!item) return item;
      n.items.push_back(std::move(*item));
      skip_ws();
      if (eof()) return error("EOF while parsing a list");
      char c = advance();
      if (c == ']') break;
      if (c != ',') return error("expected `,` or `]`");
      skip_ws();
      // Checked here so that `[1,]` is reported as a trailing comma rather than as a missing
      // value.
      if (!eof() && peek() == ']') {
        advance();
        return error("trailing comma");
      }
    }
    n.end = pos_;
    return n;
  }

  // Members keep document order and repeated keys are not refused here; `read_record` does that,
  // with the help of `key_end`.
  Result<Node> parse_object(int depth) {
    if (depth >= kMaxDepth) {
      advance();
      return error("recursion limit exceeded");
    }
    advance();
    Node n;
    n.kind = Kind::Object;
    skip_ws();
    if (!eof() && peek() == '}') {
      advance();
      n.end = pos_;
      return n;
    }
    for (;;) {
      skip_ws();
      if (eof()) return error("EOF while parsing an object");
      if (peek() != '"') {
        advance();
        return error("key must be a string");
      }
      Member m;
      auto key = parse_string();
      if (!key) return tl::unexpected(key.error());
      m.key = std::move(*key);
      m.key_end = pos_;
      skip_ws();
      if (eof()) return error("EOF while parsing an object");
      if (advance() != ':') return error("expected `:`");
      skip_ws();
      auto value = parse_value(depth + 1);
      if (!value) return value;
      m.value = std::move(*value);
      n.members.push_back(std::move(m));
      skip_ws();
      if (eof()) return error("EOF while parsing an object");
      char c = advance();
      if (c == '}') break;
      if (c != ',') return error("expected `,` or `}`");
      skip_ws();
      if (!eof() && peek() == '}') {
        advance();
        return error("trailing comma");
      }
    }
    n.end = pos_;
    return n;
  }

  std::string_view text_;
  std::size_t i_ = 0;
  Pos pos_;
};

}  // namespace

Result<Node> parse(std::string_view text) { return Parser(text).run(); }

// Positions are lost in the copy, and a repeated key overwrites the value stored before it.
Json to_json(const Node& node) {
  switch (node.kind) {
    case Kind::Null: return nullptr;
    case Kind::Bool: return node.boolean;
    case Kind::Int: return node.int_value;
    case Kind::UInt: return node.uint_value;
    case Kind::Float: return node.float_value;
    case Kind::String: return node.text;
    case Kind::Array: {
      Json out = Json::array();
      for (const auto& item : node.items) out.push_back(to_json(item));
      return out;
    }
    case Kind::Object: {
      Json out = Json::object();
      for (const auto& m : node.members) out[m.key] = to_json(m.value);
      return out;
    }
  }
  return nullptr;
}

std::string describe(const Node& node) {
  switch (node.kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return std::string("boolean `") + (node.boolean ? "true" : "false") + "`";
    case Kind::Int: return "integer `" + std::to_string(node.int_value) + "`";
    case Kind::UInt: return "integer `" + std::to_string(node.uint_value) + "`";
    case Kind::Float: {
      // Printed by the JSON library because its output always uses a point, whatever the process
      // locale.
      std::string s = Json(node.float_value).dump();
      return "floating point `" + s + "`";
    }
    case Kind::String: return "string " + quote(node.text);
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "value";
}

// `node.end` lies just past the value, so the message points at where the value ends, not where it
// starts.
std::string invalid_type(const Node& node, std::string_view expected) {
  return at("invalid type: " + describe(node) + ", expected " + std::string(expected), node.end);
}

namespace {

std::string invalid_value(const Node& node, std::string_view expected) {
  return at("invalid value: " + describe(node) + ", expected " + std::string(expected), node.end);
}

// A negative integer or one too large for `T` has the right type but a wrong value, and the
// message says so: for `as_u8`, 256 and -1 are invalid values, while `1.0` is an invalid type.
template <class T>
Result<T> as_unsigned(const Node& node, std::string_view expected) {
  if (node.kind == Kind::UInt) {
    if (node.uint_value > std::numeric_limits<T>::max()) return fail(invalid_value(node, expected));
    return static_cast<T>(node.uint_value);
  }
  if (node.kind == Kind::Int) return fail(invalid_value(node, expected));
  return fail(invalid_type(node, expected));
}

}  // namespace

Result<std::string> as_text(const Node& node) {
  if (node.kind != Kind::String) return fail(invalid_type(node, "a string"));
  return node.text;
}

Result<bool> as_bool(const Node& node) {
  if (node.kind != Kind::Bool) return fail(invalid_type(node, "a boolean"));
  return node.boolean;
}

Result<std::uint64_t> as_u64(const Node& node) { return as_unsigned<std::uint64_t>(node, "u64"); }
Result<std::uint32_t> as_u32(const Node& node) { return as_unsigned<std::uint32_t>(node, "u32"); }
Result<std::uint16_t> as_u16(const Node& node) { return as_unsigned<std::uint16_t>(node, "u16"); }
Result<std::uint8_t> as_u8(const Node& node) { return as_unsigned<std::uint8_t>(node, "u8"); }

Result<std::int64_t> as_i64(const Node& node) {
  if (node.kind == Kind::Int) return node.int_value;
  // The parser stores non-negative integers as UInt, so both kinds must be taken here. UInt
  // reaches beyond the signed range, hence the check before the cast.
  if (node.kind == Kind::UInt) {
    if (node.uint_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return fail(invalid_value(node, "i64"));
    return static_cast<std::int64_t>(node.uint_value);
  }
  return fail(invalid_type(node, "i64"));
}

// Integers count as numbers too, but beyond 2^53 the conversion may round.
Result<double> as_f64(const Node& node) {
  if (node.kind == Kind::Float) return node.float_value;
  if (node.kind == Kind::UInt) return static_cast<double>(node.uint_value);
  if (node.kind == Kind::Int) return static_cast<double>(node.int_value);
  return fail(invalid_type(node, "f64"));
}

// Accepts a record as an object, matched by name, or as an array, matched by position in `fields`.
// Each `read` runs as soon as its value is met, so after a failure earlier fields may already have
// been stored.
Status read_record(const Node& node, std::span<const Field> fields, std::string_view expected) {
  if (node.kind == Kind::Array) {
    std::size_t required = 0;
    for (const auto& f : fields)
      if (!f.optional) ++required;
    for (std::size_t i = 0; i < node.items.size(); ++i) {
      if (i >= fields.size())
        return fail(at("invalid length " + std::to_string(node.items.size()) + ", expected " + std::string(expected) +
                           " with " + std::to_string(fields.size()) + " elements",
                       node.end));
      if (auto r = fields[i].read(node.items[i]); !r) return r;
    }
    // With three fields of which one is optional, two or three elements pass and one does not.
    // Only the count is compared, so optional fields belong at the end of `fields`.
    if (node.items.size() < required)
      return fail(at("invalid length " + std::to_string(node.items.size()) + ", expected " + std::string(expected) +
                         " with " + std::to_string(fields.size()) + " elements",
                     node.end));
    return {};
  }
  if (node.kind != Kind::Object) return fail(invalid_type(node, expected));
  std::vector<bool> seen(fields.size(), false);
  // A key that matches no field falls through the inner loop and is ignored.
  for (const auto& m : node.members) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name != m.key) continue;
      if (seen[i]) return fail(at("duplicate field `" + m.key + "`", m.key_end));
      seen[i] = true;
      if (auto r = fields[i].read(m.value); !r) return r;
      break;
    }
  }
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (!seen[i] && !fields[i].optional)
      return fail(at("missing field `" + std::string(fields[i].name) + "`", node.end));
  return {};
}

// Stops at the first item that `each` refuses; an empty array succeeds without calling it.
Status read_array(const Node& node, const std::function<Status(const Node&)>& each, std::string_view expected) {
  if (node.kind != Kind::Array) return fail(invalid_type(node, expected));
  for (const auto& item : node.items)
    if (auto r = each(item); !r) return r;
  return {};
}

}  // namespace kel::json
