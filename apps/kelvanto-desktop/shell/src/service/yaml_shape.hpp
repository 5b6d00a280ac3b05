#pragma once
// The outline of a YAML stream the user may have edited by hand, read with libyaml: it reads a
// stream as a bounded sequence of events and ends every input it cannot read with an error.
// yaml-cpp 0.7 allocates without end on some malformed inputs (a stray leading comma), so it
// only ever gets a text this reader has read to its end.
#include <optional>
#include <string_view>

namespace kel::service {

enum class YamlRoot {
  None,     // no document
  Null,     // an untagged plain null ("", "~", "null", "Null", "NULL")
  Mapping,  // untagged or tagged as a plain mapping
  Other,    // a sequence, another scalar, an alias or another tag
};

struct YamlShape {
  int documents = 0;
  YamlRoot root = YamlRoot::None;  // of the first document
};

// None when the text is not well-formed YAML.
std::optional<YamlShape> read_yaml_shape(std::string_view text);

}  // namespace kel::service
