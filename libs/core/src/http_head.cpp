#include "kelvanto/core/http_head.hpp"

#include <algorithm>

namespace kel::http {

namespace {

std::string_view without_line_ending(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::uint16_t> parse_status_line(std::string_view line) {
  constexpr std::string_view kPrefix = "HTTP/";
  if (!line.starts_with(kPrefix)) return std::nullopt;
  line.remove_prefix(kPrefix.size());
  const auto space = line.find(' ');
  if (space == 0 || space == std::string_view::npos) return std::nullopt;
  for (char c : line.substr(0, space))
    if (!is_digit(c) && c != '.') return std::nullopt;
  line.remove_prefix(space + 1);
  if (line.size() < 3 || !is_digit(line[0]) || !is_digit(line[1]) || !is_digit(line[2])) return std::nullopt;
  if (line.size() > 3 && line[3] != ' ') return std::nullopt;
  return static_cast<std::uint16_t>((line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0'));
}

HeadLine HeadReader::feed(std::string_view raw, Response& into) {
  const std::string_view line = without_line_ending(raw);
  if (at_head_start_) {
    at_head_start_ = false;
    into.headers.clear();
    into.status = parse_status_line(line).value_or(0);
    return HeadLine::Status;
  }
  if (line.empty()) {
    at_head_start_ = true;
    return HeadLine::End;
  }
  // A line that starts with a blank continues the previous field (obsolete folding); it is
  // neither a field of its own nor, when it is all blanks, the end of the head.
  if (line.front() == ' ' || line.front() == '\t') return HeadLine::Other;
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return HeadLine::Other;
  // A bare carriage return in a field ("Content-Length: 0\r\r\n") counts as a blank, as HTTP/1.1
  // lets a recipient read it, so it never ends up in the value.
  std::string value(line.substr(colon + 1));
  std::replace(value.begin(), value.end(), '\r', ' ');
  into.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim_blanks(value)));
  return HeadLine::Field;
}

}  // namespace kel::http
