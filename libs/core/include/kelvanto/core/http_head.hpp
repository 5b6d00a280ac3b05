#pragma once
// Reads the response heads libcurl hands over one line at a time: a followed redirect's, any
// interim 1xx head, then the final one. A head's status comes only from its first line and a
// head ends only at an empty line, as libcurl itself reads them, so the head the client checks
// is the head it answers with.
#include <cstdint>
#include <optional>
#include <string_view>

#include "kelvanto/core/http.hpp"

namespace kel::http {

enum class HeadLine {
  Status,  // the first line of a head (the status is 0 when it is not a status line)
  Field,   // a header field, kept
  Other,   // neither: a continuation line or a line without a colon, not kept
  End,     // the empty line that ends the head
};

// "HTTP/<version> <three digits>[ <reason>]" without its line ending; nothing for anything else.
std::optional<std::uint16_t> parse_status_line(std::string_view line);

class HeadReader {
 public:
  // One line as libcurl gives it, line ending included. A Status line starts a new head:
  // the previous head's fields are dropped.
  HeadLine feed(std::string_view line, Response& into);

 private:
  bool at_head_start_ = true;
};

}  // namespace kel::http
