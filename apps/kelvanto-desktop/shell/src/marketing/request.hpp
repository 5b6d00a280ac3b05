#pragma once
// The page's request to the marketing command, and the view id it names.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kelvanto/core/json.hpp"
#include "kelvanto/core/result.hpp"

namespace kel::marketing {

enum class MarketingAction { Open, Layout, Close, Reload, Capture, Sync, SyncPeriods, Disconnect, SignOut };

struct Bounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct Report {
  std::string name;
  json::Json tables;
};

struct Request {
  MarketingAction action = MarketingAction::Open;
  std::string view_id;
  std::string identity;
  std::optional<std::string> platform;
  std::optional<Bounds> bounds;
  std::optional<std::string> name;
  std::optional<std::string> period;
  std::optional<std::uint32_t> days;
  std::optional<Report> report;
};

// Reads the request as an object or as an array of its nine fields in order; the error is the
// reader's complaint.
Result<Request> decode_request(const json::Node& node);

// A UUID in any of its four text forms (plain, hyphenated, braced, URN), either letter case.
bool is_view_id(std::string_view text);

// "marketing-{view_id}", with the id as the page sent it.
std::string marketing_view_label(std::string_view view_id);

}  // namespace kel::marketing
