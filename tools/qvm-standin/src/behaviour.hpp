#pragma once
// Misbehaviour on purpose, for the desktop's supervision tests: QVM_HOME/standin-behaviour.json,
// read once at start. Every key is optional; an unknown key or a wrong type refuses to start,
// so a typo never silently gives a well-behaved service.
//   {"exit_code": 3}            print a line and exit at once with 3
//   {"never_listen": true}      run (and watch stdin) without binding the port
//   {"hang": true}              accept connections and never answer a request
//   {"wrong_content_type": true} /v1/health answers 200 with text/plain
//   {"delay_ms": 1500}          wait that long before listening
//   {"ignore_term": true}       carry on through SIGTERM (only KILL or stdin closing ends it)
//   {"ignore_stdin": true}      carry on when stdin closes (its parent gone)
#include <cstdint>
#include <optional>
#include <string_view>

#include "home.hpp"
#include "kelvanto/core/result.hpp"

namespace standin {

struct Behaviour {
  std::optional<std::uint8_t> exit_code;
  bool never_listen = false;
  bool hang = false;
  bool wrong_content_type = false;
  std::uint32_t delay_ms = 0;
  bool ignore_term = false;
  bool ignore_stdin = false;
};

kel::Result<Behaviour> parse_behaviour(std::string_view text);

// No file: the default behaviour.
kel::Result<Behaviour> load_behaviour(const Home& home);

}  // namespace qvm
