#include "behaviour.hpp"

#include <system_error>

#include "kelvanto/core/fs.hpp"
#include "kelvanto/core/json.hpp"

namespace standin {

kel::Result<Behaviour> parse_behaviour(std::string_view text) {
  namespace json = kel::json;
  auto root = json::parse(text);
  if (!root) return kel::fail(root.error());
  if (root->kind != json::Kind::Object) return kel::fail(json::invalid_type(*root, "an object"));

  Behaviour out;
  for (const json::Member& member : root->members) {
    const std::string& key = member.key;
    const json::Node& value = member.value;
    kel::Status read = kel::ok();
    if (key == "exit_code") {
      auto code = json::as_u8(value);
      if (code) out.exit_code = *code; else read = kel::fail(code.error());
    } else if (key == "never_listen" || key == "hang" || key == "wrong_content_type" || key == "ignore_term" ||
               key == "ignore_stdin") {
      auto flag = json::as_bool(value);
      if (!flag) {
        read = kel::fail(flag.error());
      } else {
        (key == "never_listen"         ? out.never_listen
         : key == "hang"               ? out.hang
         : key == "wrong_content_type" ? out.wrong_content_type
         : key == "ignore_term"        ? out.ignore_term
                                       : out.ignore_stdin) = *flag;
      }
    } else if (key == "delay_ms") {
      auto delay = json::as_u32(value);
      if (delay) out.delay_ms = *delay; else read = kel::fail(delay.error());
    } else {
      return kel::fail(json::at("unknown field `" + key + "`", member.key_end));
    }
    if (!read) return kel::fail("field `" + key + "`: " + read.error());
  }
  return out;
}

kel::Result<Behaviour> load_behaviour(const Home& home) {
  std::error_code ec;
  // Defaults apply when the file is known to be absent; if the check itself fails, read_file gets
  // to report the reason.
  if (!std::filesystem::exists(home.behaviour(), ec) && !ec) return Behaviour{};
  auto text = kel::read_file(home.behaviour());
  if (!text) return kel::fail(text.error());
  return parse_behaviour(*text);
}

}  // namespace qvm
