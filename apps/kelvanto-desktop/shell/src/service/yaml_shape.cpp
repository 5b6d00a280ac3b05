/*
 * Runs libyaml's event parser over the text, counts the documents and classifies the root node of
 * the first. The shape is returned only at the stream end event, so an error anywhere, even after
 * a good first document, gives nullopt. Two small owners free the parser and each event on every
 * way out.
 */
#include "service/yaml_shape.hpp"

#include <yaml.h>

namespace kel::service {

namespace {

class Parser {
 public:
  explicit Parser(std::string_view text) {
    ready_ = yaml_parser_initialize(&parser_) != 0;
    // The parser reads the text in place, so the text must outlive it.
    if (ready_) yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  ~Parser() {
    if (ready_) yaml_parser_delete(&parser_);
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  yaml_parser_t* get() { return ready_ ? &parser_ : nullptr; }

 private:
  yaml_parser_t parser_{};
  bool ready_ = false;
};

struct Event {
  yaml_event_t event{};
  bool held = false;
  ~Event() {
    if (held) yaml_event_delete(&event);
  }
};

// An empty document arrives as an empty plain scalar and is Null; a quoted "null" is not
// plain_implicit and is Other.
YamlRoot scalar_root(const yaml_event_t& e) {
  if (e.data.scalar.tag || !e.data.scalar.plain_implicit) return YamlRoot::Other;
  const std::string_view value(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
  const bool null = value.empty() || value == "~" || value == "null" || value == "Null" || value == "NULL";
  return null ? YamlRoot::Null : YamlRoot::Other;
}

YamlRoot mapping_root(const yaml_event_t& e) {
  const auto* tag = reinterpret_cast<const char*>(e.data.mapping_start.tag);
  return !tag || std::string_view(tag) == YAML_MAP_TAG ? YamlRoot::Mapping : YamlRoot::Other;
}

}  // namespace

std::optional<YamlShape> read_yaml_shape(std::string_view text) {
  Parser parser(text);
  if (!parser.get()) return std::nullopt;
  YamlShape shape;
  bool root_pending = false;
  for (;;) {
    Event e;
    if (!yaml_parser_parse(parser.get(), &e.event)) return std::nullopt;
    e.held = true;
    const bool root = root_pending;
    switch (e.event.type) {
      case YAML_STREAM_END_EVENT: return shape;
      case YAML_DOCUMENT_START_EVENT:
        // True only for the first document. Its next node is the root: in `a: 1` the mapping start
        // is classified and clears the flag, so the scalars inside change nothing.
        root_pending = ++shape.documents == 1;
        continue;
      case YAML_SCALAR_EVENT:
        if (root) shape.root = scalar_root(e.event);
        break;
      case YAML_MAPPING_START_EVENT:
        if (root) shape.root = mapping_root(e.event);
        break;
      case YAML_SEQUENCE_START_EVENT:
      case YAML_ALIAS_EVENT:
        if (root) shape.root = YamlRoot::Other;
        break;
      default: continue;
    }
    root_pending = false;
  }
}

}  // namespace kel::service
