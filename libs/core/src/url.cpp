/*
 * Parses absolute URLs with a state machine in the manner of the WHATWG URL Standard and writes
 * them back in normal form. parse_explained strips the input, then walks it character by
 * character, stepping back where a state must reread; a shared buffer gathers the current part
 * until a delimiter completes it. Hosts go through parse_host, which branches to IPv6, opaque
 * text, or a decoded domain that may turn out to be IPv4. Parts are percent-encoded as they are
 * stored, so href and pathname only join strings.
 */
#include "kelvanto/core/url.hpp"

#include <idn2.h>

#include <array>
#include <cstdlib>

namespace kel::url {

namespace {

// Negative, so it cannot equal an input byte: the at() readers cast to unsigned char first, and
// the character tests below reject it.
constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Meaningful only for characters that is_hex accepts. Setting bit 0x20 folds upper case to lower,
// so 'F' gives 'f' - 'a' + 10 = 15.
int hex_value(int c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// The percent-encode sets, each a superset of the one before it.
enum class Set { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

// '%' is in none of the sets, so escapes already present in the input pass through and are not
// encoded twice. Bytes above 0x7E are in all of them, so UTF-8 text is encoded byte by byte.
bool in_set(unsigned char c, Set set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case Set::C0: return false;
    case Set::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    // Differs from Fragment in two characters: '#' is encoded, because it would end the query, and
    // '`' stays literal.
    case Set::Query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case Set::SpecialQuery: return in_set(c, Set::Query) || c == '\'';
    // Without "^", which the standard added to this set in 2024 and Node 20's parser does not have yet.
    case Set::Path: return in_set(c, Set::Query) || c == '?' || c == '`' || c == '{' || c == '}';
    // User info must hide its own delimiters: a bare ':' or '@' would make the text from href
    // split differently when parsed again.
    case Set::Userinfo:
      return in_set(c, Set::Path) || c == '^' || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= ']') || c == '|';
  }
  return false;
}

void encode_into(std::string& out, unsigned char c, Set set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (!in_set(c, set)) {
    out += static_cast<char>(c);
    return;
  }
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// A '%' without two hex digits after it is kept: "%4" and "%zz" come out unchanged, while "%41"
// becomes "A". The result can hold arbitrary bytes, NUL included, so it has to be checked after
// decoding, not before.
std::string percent_decode(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

bool forbidden_host(unsigned char c) {
  switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Applied after percent-decoding, so a '%' found here was itself encoded: "%2541" decodes to "%41"
// and is refused, not decoded twice.
bool forbidden_domain(unsigned char c) { return forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

// Returns at least one part, so back() is valid on the result: "" gives one empty part and "a."
// gives "a" and "". The parts are views into the caller's text and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// An IPv4 number in decimal, octal ("0" prefix) or hexadecimal ("0x"); capped well above 2^32
// so that overlong inputs still fail as out of range.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  // The size test keeps a lone "0" decimal. With the prefix removed nothing need remain, so "0x"
  // has the value 0.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char ch : s) {
    int d = -1;
    if (radix == 16 && is_hex(ch)) d = hex_value(ch);
    else if (radix == 10 && is_digit(ch)) d = ch - '0';
    else if (radix == 8 && ch >= '0' && ch <= '7') d = ch - '0';
    if (d < 0) return std::nullopt;
    value = value * radix + d;
    // Capping in each round keeps the next step within 64 bits (2^40 * 16 + 15), and 2^40 still
    // exceeds the largest limit in parse_ipv4, 2^32.
    if (value > (1ull << 40)) value = 1ull << 40;
  }
  return value;
}

bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value();
}

// Accepts one to four parts and prints four decimal bytes. The last part fills all the bytes that
// the earlier ones leave open.
std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // With k parts the last one may span 5 - k bytes: in "127.1" it must stay below 2^24, and a
  // single part below 2^32.
  if (numbers.back() >= (1ull << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t address = numbers.back();
  // The limits above keep the parts from overlapping: "127.1" is 1 + (127 << 24), printed as
  // 127.0.0.1.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 255);
  }
  return out;
}

// Takes the text between the brackets and returns the shortened form with brackets. piece is the
// index of the next 16-bit group to fill; compress is the index just after the group where "::"
// stood, or -1 without one. The array starts zeroed, so skipped groups need no writing.
std::optional<std::string> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : kEof; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // The "::" itself uses up one zero group, which is why piece moves on before its value is
    // remembered.
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      // A second "::" is refused, as nothing would tell how many groups each of them stands for.
      if (compress >= 0) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits were read as hexadecimal but begin a dotted IPv4 tail, so they are read again
      // as decimal. The tail fills two groups, hence piece may be at most 6.
      p -= length;
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (at(p) != kEof) {
        int v4 = -1;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4) ++p;
          else return std::nullopt;
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          int n = at(p) - '0';
          if (v4 < 0) v4 = n;
          else if (v4 == 0) return std::nullopt;
          else v4 = v4 * 10 + n;
          if (v4 > 255) return std::nullopt;
          ++p;
        }
        // Two decimal bytes share one group: "1.2" becomes 1 * 0x100 + 2 = 0x0102. piece moves on
        // after the second and the fourth byte.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single colon must be followed by something; "1:" ends here, while "1::" goes on and sets
      // compress.
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress >= 0) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  // The first longest run of two or more zero pieces is written "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // Past the start, the group before has already written one colon, so a single further one
      // completes "::".
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int d = (address[i] >> shift) & 15;
      // Leading zeros are dropped, but the last digit is written regardless, so a zero group
      // outside the compressed run prints as "0".
      if (d || started || shift == 0) {
        out += kHex[d];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  return out + "]";
}

bool starts_with_xn(std::string_view label) {
  return label.size() >= 4 && lower(label[0]) == 'x' && lower(label[1]) == 'n' && label[2] == '-' && label[3] == '-';
}

// Plain ASCII names are only lower-cased. The rest go through libidn2, including pure ASCII names
// with an "xn--" label, so that existing Punycode is checked too.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  // The IDNA step reads a C string: a decoded NUL would cut the host short there and hide the
  // rest of it, so such a domain is refused before it gets that far.
  if (domain.find('\0') != std::string::npos) return std::nullopt;
  bool ascii = true;
  for (unsigned char c : domain) ascii = ascii && c < 0x80;
  bool punycode = false;
  for (auto label : split_dots(domain)) punycode = punycode || starts_with_xn(label);
  std::string out;
  if (ascii && !punycode) {
    for (char c : domain) out += lower(c);
  } else {
    char* converted = nullptr;
    // The string is allocated by the library, so it is copied into out and then released with
    // idn2_free. Non-transitional processing keeps characters such as "ß" distinct instead of
    // turning them into "ss".
    if (idn2_to_ascii_8z(domain.c_str(), &converted, IDN2_NONTRANSITIONAL) != IDN2_OK) return std::nullopt;
    out = converted;
    idn2_free(converted);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Turns the raw host text into its stored form. *why is set ahead of each step that can fail, so
// it describes an error only when the result is empty; after a success it holds a leftover.
std::optional<std::string> parse_host(std::string_view in, bool opaque, const char** why) {
  if (!in.empty() && in.front() == '[') {
    *why = "invalid IPv6 address";
    if (in.back() != ']' || in.size() < 2) return std::nullopt;
    return parse_ipv6(in.substr(1, in.size() - 2));
  }
  // Hosts of non-special schemes are neither decoded nor lower-cased, and may be empty.
  if (opaque) {
    *why = "invalid domain character";
    std::string out;
    for (unsigned char c : in) {
      if (forbidden_host(c)) return std::nullopt;
      encode_into(out, c, Set::C0);
    }
    return out;
  }
  // Decoding comes before the character checks, because it can bring in delimiters: "a%2Fb"
  // becomes "a/b" and is then refused.
  std::string decoded = percent_decode(in);
  // NUL is a forbidden domain code point; it is refused as one before IDNA could cut it short.
  *why = "invalid domain character";
  if (decoded.find('\0') != std::string::npos) return std::nullopt;
  *why = "invalid international domain name";
  auto ascii = domain_to_ascii(decoded);
  if (!ascii) return std::nullopt;
  *why = "invalid domain character";
  for (unsigned char c : *ascii)
    if (forbidden_domain(c)) return std::nullopt;
  *why = "invalid IPv4 address";
  // Tested on the converted name, so a disguised number is caught as well: "127.0.0.%31" ends in
  // "1" and is read as IPv4.
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// With normalized set only "C:" matches; otherwise "C|" does too, the form that the Path state
// rewrites.
bool is_drive_letter(std::string_view s, bool normalized) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || (!normalized && s[1] == '|'));
}

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }

// Covers the escaped spellings in either case, so "%2E." climbs a level just as ".." does.
bool is_double_dot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  std::string l;
  for (char c : s) l += lower(c);
  return l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

enum class State {
  SchemeStart, Scheme, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, PathOrAuthority, Authority,
  Host, Port, File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment
};

}  // namespace

bool Url::special() const { return is_special_scheme(scheme); }

std::string Url::pathname() const {
  // An opaque path is kept whole as the single element of path, without a leading slash.
  if (opaque_path) return path.empty() ? "" : path.front();
  std::string out;
  for (const auto& segment : path) out += "/" + segment;
  return out;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  // An empty host differs from an absent one: a file URL has host "" and still gets its "//".
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path.size() > 1 && path.front().empty()) {
    out += "/.";
  }
  out += pathname();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

// Returns the parsed Url or a short reason for the failure. There is no base URL, so input without
// a scheme is refused.
Result<Url> parse_explained(std::string_view raw) {
  const char* why = "relative URL without a base";
  // Captures why by reference and so reports the reason current at the moment of return. The
  // returns below rely on this when they assign why before the comma and then call failure().
  auto failure = [&why] { return tl::unexpected(std::string(why)); };
  // Leading and trailing C0 controls and spaces go, and so do tabs and line breaks anywhere.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') input += c;

  Url url;
  State state = State::SchemeStart;
  std::string buffer;
  bool at_seen = false, inside_brackets = false, password_seen = false;
  const auto n = static_cast<std::ptrdiff_t>(input.size());
  auto at = [&](std::ptrdiff_t i) -> int {
    return i >= 0 && i < n ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : kEof;
  };

  auto shorten = [&] {
    if (url.scheme == "file" && url.path.size() == 1 && is_drive_letter(url.path[0], true)) return;
    if (!url.path.empty()) url.path.pop_back();
  };

  // Each pass handles one character in one state. A state that changes without consuming its
  // character decrements p, and the loop's ++p then presents the same character to the next state.
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    // Read afresh in each pass because the scheme becomes known only during the walk; until then
    // it is false.
    const bool special = url.special();
    switch (state) {
      case State::SchemeStart:
        if (!is_alpha(c)) return failure();  // no base URL to resolve against
        buffer += lower(static_cast<char>(c));
        state = State::Scheme;
        break;
      case State::Scheme:
        if (c != kEof && (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) {
          buffer += lower(static_cast<char>(c));
        } else if (c == ':') {
          url.scheme = std::move(buffer);
          buffer.clear();
          // Has to come before the special() test, because "file" is special too but takes its own
          // states.
          if (url.scheme == "file") {
            state = State::File;
          } else if (url.special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::PathOrAuthority;
            ++p;
          } else {
            url.opaque_path = true;
            // The OpaquePath state appends to path.front(), so the element must exist before it
            // runs.
            url.path.assign(1, "");
            state = State::OpaquePath;
          }
        } else {
          return failure();
        }
        break;
      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(p + 1) == '/') ++p;
        else --p;
        break;
      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;
      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;
      case State::Authority:
        if (c == '@') {
          // An earlier '@' turned out to belong to the user info, so it is put back in encoded
          // form. Only the last '@' separates the host.
          if (at_seen) buffer.insert(0, "%40");
          at_seen = true;
          for (unsigned char b : buffer) {
            // Only the first ':' splits name from password: "a:b:c@" gives "a" and "b%3Ac".
            // password_seen outlives the buffer, so text after a further '@' still goes to the
            // password.
            if (b == ':' && !password_seen) {
              password_seen = true;
              continue;
            }
            encode_into(password_seen ? url.password : url.username, b, Set::Userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_seen && buffer.empty()) return why = "empty host", failure();
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;
      case State::Host:
        // Colons inside brackets belong to an IPv6 address and do not start a port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return why = "empty host", failure();
          url.host = parse_host(buffer, !special, &why);
          if (!url.host) return failure();
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --p;
          if (special && buffer.empty()) return why = "empty host", failure();
          url.host = parse_host(buffer, !special, &why);
          if (!url.host) return failure();
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;
      case State::Port:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!buffer.empty()) {
            std::uint64_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<unsigned>(d - '0');
              // Checked after each digit, so a long run of digits fails before the number can
              // overflow.
              if (port > 65535) return why = "invalid port number", failure();
            }
            if (default_port(url.scheme) == port) url.port.reset();
            else url.port = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return why = "invalid port number", failure();
        }
        break;
      case State::File:
        url.host = "";
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else {
          state = State::Path;
          --p;
        }
        break;
      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          state = State::Path;
          --p;
        }
        break;
      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          // buffer keeps the letter on this branch, and the Path state takes it as the first
          // segment; clearing it would lose the drive.
          if (is_drive_letter(buffer, false)) {
            // A drive letter where the host would be: it starts the path instead.
            state = State::Path;
          } else if (buffer.empty()) {
            url.host = "";
            state = State::PathStart;
          } else {
            url.host = parse_host(buffer, false, &why);
            if (!url.host) return failure();
            // "localhost" and an empty host are equivalent in a file URL, so both are stored as
            // empty.
            if (*url.host == "localhost") url.host = "";
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;
      case State::PathStart:
        if (special) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;
      case State::Path:
        if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special && c == '\\');
          if (is_double_dot(buffer)) {
            shorten();
            // When ".." or "." ends the path, an empty segment keeps the final slash: "/a/.."
            // becomes "/", not an empty path.
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(buffer)) {
            if (!slash) url.path.emplace_back();
          } else {
            // Only the first segment of a file path can be a drive: "C|" is stored as "C:". The
            // '|' is still literal here because the Path set does not encode it.
            if (url.scheme == "file" && url.path.empty() && is_drive_letter(buffer, false)) buffer[1] = ':';
            url.path.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          encode_into(buffer, static_cast<unsigned char>(c), Set::Path);
        }
        break;
      case State::OpaquePath:
        if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != kEof) {
          // A space stays a space here, as in Node 20's parser (the standard now writes "%20"
          // before "?" or "#").
          encode_into(url.path.front(), static_cast<unsigned char>(c), Set::C0);
        }
        break;
      case State::Query:
        if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != kEof) {
          // Special schemes also encode the apostrophe: "?a='" is stored as "a=%27" for http.
          encode_into(*url.query, static_cast<unsigned char>(c), special ? Set::SpecialQuery : Set::Query);
        }
        break;
      case State::Fragment:
        if (c != kEof) encode_into(*url.fragment, static_cast<unsigned char>(c), Set::Fragment);
        break;
    }
    // c alone is not enough to stop on: a state that stepped back at the end leaves p below n, and
    // the following state must still see the end to finish its part.
    if (c == kEof && p >= n) break;
  }
  return url;
}

std::optional<Url> parse(std::string_view input) {
  auto url = parse_explained(input);
  if (!url) return std::nullopt;
  return std::move(*url);
}

}  // namespace kel::url
