// The framework's own commands that need nothing of a backend but its dialogs and autostart.
#include <filesystem>

#include "kelvanto/framework/app_base.hpp"

namespace kel::fw {
namespace {

// A text holding NUL counts as absent: it would be cut short wherever it becomes a C string
// (a default path "/tmp\0/x" would open "/tmp").
std::optional<std::string> json_text(const Json& object, const char* key) {
  // The type is checked first at each step, so a wrong kind of value counts as absent and nothing
  // throws.
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  const auto& text = it->get_ref<const std::string&>();
  if (text.find('\0') != std::string::npos) return std::nullopt;
  return text;
}

bool json_flag(const Json& object, const char* key) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  // Only a JSON true counts; the text "true" and the number 1 are false.
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

DialogOptions dialog_options(const Json& options) {
  DialogOptions o;
  o.title = json_text(options, "title").value_or("");
  if (options.is_object()) {
    if (auto it = options.find("filters"); it != options.end() && it->is_array()) {
      for (const auto& f : *it) {
        FileFilter filter;
        filter.name = json_text(f, "name").value_or("");
        // A filter that is not an object, or has no extension list, is still added, with an empty
        // list. Extensions that are not text are skipped.
        if (auto e = f.find("extensions"); f.is_object() && e != f.end() && e->is_array())
          for (const auto& ext : *e)
            if (ext.is_string()) filter.extensions.push_back(ext.get<std::string>());
        o.filters.push_back(std::move(filter));
      }
    }
  }
  if (auto path = json_text(options, "defaultPath")) {
    std::filesystem::path p(*path);
    std::error_code ec;
    // An existing folder is opened as it is; anything else is split, so "/home/u/report.pdf" opens
    // /home/u with the name report.pdf, and a bare "report.pdf" sets only the name. The error code
    // form keeps an unreadable path from throwing; it then counts as a file.
    if (std::filesystem::is_directory(p, ec)) {
      o.folder = p;
    } else {
      o.default_name = p.filename().string();
      if (p.has_parent_path()) o.folder = p.parent_path();
    }
  }
  return o;
}

Json path_list(const std::vector<std::filesystem::path>& paths) {
  Json list = Json::array();
  for (const auto& p : paths) list.push_back(p.string());
  return list;
}

}  // namespace

// Returns true when the call was answered or a dialog will answer it later, and false when the
// name is unknown and the caller must reply. A new command must keep to this, or the page gets no
// answer or the wrong one. The commands down to the identifier are answered before the body is
// parsed, so bad arguments cannot make them fail.
bool AppBase::handle_framework_command(InvokeCall& call) {
  // Listening happens in the page's bridge; the native side only acknowledges.
  if (call.name == "plugin:event|listen" || call.name == "plugin:event|unlisten") {
    call.reply(Answer::value("null"));
    return true;
  }
  if (call.name == "plugin:app|version") {
    call.reply(Answer::value(json::quote(builder_.config.version)));
    return true;
  }
  if (call.name == "plugin:app|name") {
    call.reply(Answer::value(json::quote(builder_.config.product_name)));
    return true;
  }
  if (call.name == "plugin:app|identifier") {
    call.reply(Answer::value(json::quote(builder_.config.identifier)));
    return true;
  }
  // Stays an empty object when the body is not text, so the commands below then see their
  // arguments as missing.
  Json args = Json::object();
  if (const auto* text = std::get_if<std::string>(&call.body)) {
    auto parsed = parse_args(*text);
    if (!parsed) {
      call.reply(Answer::error_text(invalid_args_text(call.name, "args", parsed.error())));
      return true;
    }
    args = std::move(*parsed);
  }
  if (call.name.starts_with("plugin:dialog|")) return dialog_command(call, args);
  if (call.name.starts_with("plugin:autostart|")) return autostart_command(call);
  return window_command(call, args);
}

// The base knows no window commands; the false makes route_invoke answer that the command was not
// found.
bool AppBase::window_command(InvokeCall&, const Json&) { return false; }

bool AppBase::dialog_command(InvokeCall& call, const Json& args) {
  Json options = args.is_object() && args.contains("options") ? args["options"] : Json::object();
  // The dialog callbacks may run after this call is gone, so they hold a copy of the reply; copies
  // share one state, and the first answer counts for all of them.
  Reply reply = call.reply;
  if (call.name == "plugin:dialog|open") {
    DialogOptions o = dialog_options(options);
    bool multiple = json_flag(options, "multiple");
    if (json_flag(options, "directory")) {
      dialogs().pick_folder(std::move(o), [reply, multiple](std::optional<std::filesystem::path> path) {
        if (!path) return reply(Answer::value("null"));
        // The shape follows the request, not the number picked: with "multiple" even a single
        // folder comes back as a list of one.
        reply(Answer::value(json::compact(multiple ? path_list({*path}) : Json(path->string()))));
      });
    } else {
      dialogs().pick_files(std::move(o), [reply, multiple](std::optional<std::vector<std::filesystem::path>> paths) {
        // A cancelled dialog and an empty selection both answer null, which also keeps front() off
        // an empty list.
        if (!paths || paths->empty()) return reply(Answer::value("null"));
        reply(Answer::value(json::compact(multiple ? path_list(*paths) : Json(paths->front().string()))));
      });
    }
    return true;
  }
  if (call.name == "plugin:dialog|save") {
    // The page gets just the chosen path, or null on cancel; no file is written here.
    dialogs().save_file(dialog_options(options), [reply](std::optional<std::filesystem::path> path) {
      reply(Answer::value(path ? json::quote(path->string()) : std::string("null")));
    });
    return true;
  }
  if (call.name == "plugin:dialog|message") {
    std::string text = json_text(args, "message").value_or("");
    std::string title = json_text(args, "title").value_or(config().product_name);
    std::string buttons = json_text(args, "buttons").value_or("Ok");
    // "Ok" shows a plain message. Any other value asks for a decision, and only "YesNo" changes
    // the words of the answer: declining gives "No" there, but "Cancel" for "OkCancel" or an
    // unknown value.
    if (buttons == "Ok") {
      dialogs().message(title, text, [reply] { reply(Answer::value("\"Ok\"")); });
    } else {
      bool yes_no = buttons == "YesNo";
      dialogs().confirm(title, text, [reply, yes_no](bool accepted) {
        const char* answer = accepted ? (yes_no ? "\"Yes\"" : "\"Ok\"") : (yes_no ? "\"No\"" : "\"Cancel\"");
        reply(Answer::value(answer));
      });
    }
    return true;
  }
  return false;
}

bool AppBase::autostart_command(InvokeCall& call) {
  if (call.name == "plugin:autostart|enable" || call.name == "plugin:autostart|disable") {
    // Both calls finish before the reply, so a failure reaches the page as the error text of this
    // very command.
    Status status = call.name == "plugin:autostart|enable" ? autostart().enable() : autostart().disable();
    call.reply(status ? Answer::value("null") : Answer::error_text(status.error()));
    return true;
  }
  if (call.name == "plugin:autostart|is_enabled") {
    auto enabled = autostart().is_enabled();
    // Two levels: the outer test asks whether the state could be read, the inner one whether
    // autostart is on.
    call.reply(enabled ? Answer::value(*enabled ? "true" : "false") : Answer::error_text(enabled.error()));
    return true;
  }
  return false;
}

}  // namespace kel::fw
