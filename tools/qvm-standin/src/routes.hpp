#pragma once
// The service's route table: method, path pattern, handler. Patterns are slash-separated
// segments; a segment in braces is a checked parameter (path_params.hpp). Add the page's API
// here as it grows (sessions, the session stream and events WebSockets), one handler file per
// area under handlers/.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "exchange.hpp"

namespace standin {

using Handler = void (*)(Exchange&);

struct Route {
  std::string_view method;   // "GET", "POST", ...; HEAD is served by GET routes
  std::string_view pattern;  // "/v1/drama/assets/{uuid}"
  Handler handler;
};

std::span<const Route> routes();

struct RouteMatch {
  enum class Outcome {
    Found,         // route and params set
    BadParameter,  // a route's shape fits but a parameter does not
    WrongMethod,   // the path fits a route of another method
    NotFound,
  };
  Outcome outcome = Outcome::NotFound;
  const Route* route = nullptr;
  std::vector<std::string> params;
};

RouteMatch match_route(std::span<const Route> table, std::string_view method, std::string_view path);

}  // namespace qvm
