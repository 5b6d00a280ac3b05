// The strict reader against nlohmann's parser on the same text: both accept or both refuse,
// and what both accept is the same value. Known, intended differences are set aside: nesting
// past the reader's depth limit (refused by ours), integers past 64 bits (nlohmann turns
// them into floats; ours reads them as floats too, compared as such), and a NUL byte, where
// nlohmann's lexer ends the input and ignores what follows: no JSON text holds one, so ours
// must refuse it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kelvanto/core/json.hpp"

namespace {

int max_depth(std::string_view text) {
  int depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') deepest = std::max(deepest, ++depth);
    else if (c == ']' || c == '}') --depth;
  }
  return deepest;
}

// Floats compare by value; NaN cannot arise from JSON text.
bool same(const nlohmann::json& a, const nlohmann::json& b) {
  if (a.is_number() && b.is_number()) {
    if (a.is_number_float() || b.is_number_float()) return a.get<double>() == b.get<double>();
    return a == b;
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !same(*it, *other)) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (max_depth(text) > kel::json::kMaxDepth) return 0;
  auto ours = kel::json::parse(text);
  if (text.find('\0') != std::string_view::npos) {
    if (ours) std::abort();
    return 0;
  }
  nlohmann::json theirs = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  bool theirs_ok = !theirs.is_discarded();
  if (ours.has_value() != theirs_ok) {
    std::fprintf(stderr, "acceptance differs: ours %s, nlohmann %s\n", ours ? "accepts" : ours.error().c_str(),
                 theirs_ok ? "accepts" : "refuses");
    std::abort();
  }
  if (!theirs_ok) return 0;
  // Through nlohmann's unordered form, so member order does not count.
  nlohmann::json converted = nlohmann::json::parse(kel::json::compact(kel::json::to_json(*ours)));
  if (!same(converted, theirs)) {
    std::fprintf(stderr, "values differ:\n  ours %s\n  nlohmann %s\n", converted.dump().c_str(), theirs.dump().c_str());
    std::abort();
  }
  return 0;
}
