/*
 * Decides whether one segment of a request path may stand for a given kind of parameter. The route
 * matcher first asks placeholder_kind whether a pattern segment is a placeholder, then passes the
 * kind it got and the real segment to param_fits, which picks one of the character checks. The
 * functions keep no state.
 */
#include "path_params.hpp"

namespace standin {
namespace {

bool lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool is_uuid(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? s[i] != '-' : !lower_hex(s[i])) return false;
  }
  return true;
}

bool is_uuid4(std::string_view s) {
  // is_uuid runs first, so indexes 14 and 19 exist. In the 8-4-4-4-12 form they are the first
  // digits of the third and fourth groups: the version and the variant.
  return is_uuid(s) && s[14] == '4' &&
         (s[19] == '8' || s[19] == '9' || s[19] == 'a' || s[19] == 'b');
}

bool is_hash(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!lower_hex(c)) return false;
  }
  return true;
}

bool is_word(std::string_view s, std::size_t longest, bool underscore) {
  if (s.empty() || s.size() > longest) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || (underscore && c == '_');
    if (!ok) return false;
  }
  return true;
}

bool is_label(std::string_view s) {
  if (s.empty() || s.size() > 255 || s == "." || s == "..") return false;
  for (char c : s) {
    const auto byte = static_cast<unsigned char>(c);
    // byte is unsigned because a signed char would make the bytes of UTF-8 text negative and
    // refuse them as control characters.
    if (byte < 0x20 || byte == 0x7f || c == '/' || c == '\\') return false;
  }
  return true;
}

}  // namespace

bool param_fits(ParamKind kind, std::string_view segment) {
  switch (kind) {
    case ParamKind::Uuid: return is_uuid(segment);
    case ParamKind::Uuid4: return is_uuid4(segment);
    case ParamKind::Hash: return is_hash(segment);
    case ParamKind::KnowledgeBase: return segment == "enterprise" || segment == "personal";
    case ParamKind::DocumentId: return is_word(segment, 160, false);
    case ParamKind::Name: return is_word(segment, 64, true);
    case ParamKind::Label: return is_label(segment);
  }
  return false;
}

bool placeholder_kind(std::string_view segment, ParamKind& kind) {
  struct Entry {
    std::string_view name;
    ParamKind kind;
  };
  static constexpr Entry kEntries[] = {
      {"{uuid}", ParamKind::Uuid},           {"{uuid4}", ParamKind::Uuid4},
      {"{hash}", ParamKind::Hash},           {"{kind}", ParamKind::KnowledgeBase},
      {"{document}", ParamKind::DocumentId}, {"{name}", ParamKind::Name},
      {"{label}", ParamKind::Label},
  };
  for (const Entry& e : kEntries) {
    if (segment == e.name) {
      kind = e.kind;
      return true;
    }
  }
  // kind is left untouched here, so a caller may read it only after true.
  return false;
}

}  // namespace qvm
