#pragma once
// Kinds of variable path segment. Each is checked in full before a handler sees it, and
// none admits a separator, a dot segment or a percent escape, so a parameter can only name
// something inside the folder its handler serves from.
#include <string_view>

namespace standin {

enum class ParamKind {
  Uuid,           // canonical lower-case hyphenated UUID, any version
  Uuid4,          // the same with version 4 and an RFC 4122 variant
  Hash,           // 64 lower-case hexadecimal digits
  KnowledgeBase,  // "enterprise" or "personal"
  DocumentId,     // 1 to 160 ASCII letters, digits or hyphens
  Name,           // 1 to 64 ASCII letters, digits, hyphens or underscores (connectors, tool servers)
  Label,          // a display name (an upload's file name) its handler never uses as a path:
                  // 1 to 255 bytes, no control character or separator, not a dot segment
};

bool param_fits(ParamKind kind, std::string_view segment);

// "{uuid}" -> Uuid, ...; false for a literal segment.
bool placeholder_kind(std::string_view pattern_segment, ParamKind& kind);

}  // namespace qvm
