#pragma once
// One request as a handler sees it, and the ways to answer it.
#include <string>
#include <string_view>
#include <vector>

#include <libsoup/soup.h>

#include "behaviour.hpp"
#include "home.hpp"
#include "kelvanto/core/json.hpp"

namespace standin {

// What every handler may read; fixed once the service is listening.
struct ServiceContext {
  Home home;
  std::string profile;
  std::string token;
  Behaviour behaviour;
};

struct Exchange {
  SoupServerMessage* msg;
  const ServiceContext& service;
  std::vector<std::string> params;  // the route's placeholders, in path order

  std::string_view request_header(const char* name) const;
  // The raw request body.
  std::string request_body() const;
  void reply_json(unsigned status, const kel::json::Json& body);
  // {"error": message}
  void reply_error(unsigned status, std::string_view message);
  void reply_bytes(unsigned status, const char* content_type, GBytes* bytes);
};

}  // namespace qvm
