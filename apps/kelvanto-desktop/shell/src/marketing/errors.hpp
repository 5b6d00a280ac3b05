#pragma once
// The marketing connector's one failure shape: a code from a fixed table and, only for a
// reader's own failure, a detail. Framework and transport texts never reach the page.
#include <optional>
#include <string>
#include <string_view>

#include "kelvanto/core/json.hpp"
#include "kelvanto/core/result.hpp"

namespace kel::marketing {

struct MarketingBrowserError {
  std::string code;
  std::optional<std::string> detail;
  bool operator==(const MarketingBrowserError&) const = default;
};

template <class T>
using MarketingResult = tl::expected<T, MarketingBrowserError>;

inline tl::unexpected<MarketingBrowserError> marketing_error(std::string_view code) {
  return tl::unexpected<MarketingBrowserError>(MarketingBrowserError{std::string(code), std::nullopt});
}

// The record the page's promise rejects with: {"code": ..., "detail": ...}, detail left out
// when absent.
json::Json error_json(const MarketingBrowserError& error);

}  // namespace kel::marketing
