/*
 * Builds the permission catalogs and the list of granted commands from one static table, then
 * answers whether a caller may run a command. The constructor walks the table once, turning each
 * module into a catalog and adding its default commands to the grant. Catalogs describe rules, but
 * admit() consults only the sorted grant and the single grant entry. A change to a module's
 * defaults therefore alters both its catalog and what pages may call.
 */
#include "kelvanto/manifest/permissions.hpp"

#include <algorithm>
#include <initializer_list>

namespace kel::manifest {

namespace {

// The lists only refer to their elements. Those of kModules live as long as the table because they
// are part of its own initialization; a list stored from a temporary would dangle.
struct ModuleData {
  const char* name;
  std::initializer_list<const char*> commands;
  std::initializer_list<const char*> defaults;  // empty: none; {"*"}: all
};

// The framework modules and plugins with their commands. Granted to the main page: each
// module's default set (reached through the umbrella), the autostart and dialog defaults, and
// four window operations.
const ModuleData kModules[] = {
    {"autostart", {"enable", "disable", "is_enabled"}, {"*"}},
    {"app",
     {"version", "name", "framework_version", "identifier", "package_kind", "register_listener", "remove_listener",
      "supports_multiple_windows", "app_hide", "app_show", "default_window_icon", "fetch_data_store_identifiers",
      "remove_data_store", "set_app_theme", "set_dock_visibility"},
     {"version", "name", "framework_version", "identifier", "package_kind", "register_listener", "remove_listener",
      "supports_multiple_windows"}},
    {"event", {"listen", "unlisten", "emit", "emit_to"}, {"*"}},
    {"image", {"new", "from_bytes", "from_path", "rgba", "size"}, {"*"}},
    {"menu",
     {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
      "set_as_app_menu", "set_as_window_menu", "set_as_help_menu_for_nsapp", "set_as_windows_menu_for_nsapp", "text",
      "set_text", "is_enabled", "set_enabled", "set_accelerator", "is_checked", "set_checked", "set_icon"},
     {"*"}},
    {"path",
     {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"},
     {"*"}},
    {"resources", {"close"}, {"*"}},
    {"tray",
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
      "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"},
     {"*"}},
    {"webview",
     {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
      "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
      "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
      "webview_hide", "webview_show", "webview_position", "webview_size"},
     {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
    {"window",
     {// 28 queries
      "get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
      "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
      "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "is_always_on_top", "title",
      "theme", "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position",
      "activity_name", "scene_identifier", "internal_toggle_maximize",
      // 50 operations
      "create", "close", "destroy", "center", "minimize", "maximize", "unmaximize", "toggle_maximize",
      "request_user_attention", "set_resizable", "set_enabled", "set_maximizable", "set_minimizable",
      "set_closable", "set_title", "set_decorations", "set_shadow", "set_effects", "set_always_on_top",
      "set_always_on_bottom", "set_content_protected", "set_size", "set_min_size", "set_max_size",
      "set_size_constraints", "set_position", "set_fullscreen", "set_simple_fullscreen", "set_icon",
      "set_skip_taskbar", "set_cursor_grab", "set_cursor_visible", "set_cursor_icon", "set_cursor_position",
      "set_ignore_cursor_events", "start_dragging", "start_resize_dragging", "set_progress_bar",
      "set_badge_count", "set_badge_label", "set_overlay_icon", "set_title_bar_style", "set_theme",
      "set_background_color", "set_visible_on_all_workspaces", "set_focusable", "show", "hide", "set_focus",
      "unminimize"},
     {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
      "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
      "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "is_always_on_top", "title",
      "theme", "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position",
      "activity_name", "scene_identifier", "internal_toggle_maximize"}},
    {"dialog", {"message", "open", "save"}, {"message", "save", "open"}},
    {"updater", {"check", "download", "install", "download_and_install"}, {"*"}},
};

// Window operations granted beyond the module's defaults.
const char* const kExtraWindowGrants[] = {"show", "hide", "set_focus", "unminimize"};

// The framework's modules whose default sets the umbrella catalog stands for, in this order.
const char* const kUmbrellaModules[] = {"path", "event", "window", "webview", "app", "image", "resources", "menu", "tray"};

// Rule identifiers use dashes where commands use underscores: "remove_at" becomes "remove-at".
// Grants keep the underscores, since admit() compares them with the command as called.
std::string kebab(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// Makes an allow rule and a deny rule for each command, so a module with 3 commands gets 6 rules.
// The default set then names the allow rules of its default commands.
PermissionCatalog catalog_of(const ModuleData& m) {
  PermissionCatalog c;
  c.name = m.name;
  // The rule name and the command are separate arguments so that several rules can cover one
  // command, as "allow-ask" and "allow-message" both do for "message".
  auto add = [&](const std::string& rule_name, const std::string& command) {
    c.rules.push_back({"allow-" + rule_name, {command}, {}});
    c.rules.push_back({"deny-" + rule_name, {}, {command}});
  };
  for (const char* command : m.commands) add(kebab(command), command);
  if (std::string_view(m.name) == "dialog") {
    // Asking and confirming are the message command under names of their own.
    add("ask", "message");
    add("confirm", "message");
  }
  // Sorting by identifier keeps the order the catalog promises; all "allow-" rules come before the
  // "deny-" ones.
  std::sort(c.rules.begin(), c.rules.end(), [](const auto& a, const auto& b) { return a.identifier < b.identifier; });
  // The star stands for the whole command list only when it is the sole entry. Beside other names
  // it would be taken as a command called "*".
  bool all = m.defaults.size() == 1 && std::string_view(*m.defaults.begin()) == "*";
  for (const char* command : all ? m.commands : m.defaults) c.default_set.push_back("allow-" + kebab(command));
  return c;
}

}  // namespace

// Fills the catalogs in table order and collects the grant along the way, then sorts the grant for
// the lookup in admit().
PermissionAuthority::PermissionAuthority() {
  for (const auto& m : kModules) {
    // The umbrella goes in just before "app", so the order of the table fixes its place among the
    // catalogs. It has no rules of its own, and its default set holds references such as
    // "path:default" instead of rule identifiers.
    if (std::string_view(m.name) == "app") {
      PermissionCatalog umbrella;
      umbrella.name = "core";
      for (const char* module : kUmbrellaModules) umbrella.default_set.push_back(std::string(module) + ":default");
      catalogs_.push_back(std::move(umbrella));
    }
    catalogs_.push_back(catalog_of(m));
    // The catalog is already stored at this point, so a module skipped below is still listed
    // although none of its commands are granted.
    std::string_view name = m.name;
    if (name == "updater") continue;  // updates go through the program's own commands
    bool all = m.defaults.size() == 1 && std::string_view(*m.defaults.begin()) == "*";
    for (const char* command : all ? m.commands : m.defaults)
      granted_.push_back("plugin:" + std::string(name) + "|" + command);
    if (name == "window")
      for (const char* command : kExtraWindowGrants) granted_.push_back("plugin:window|" + std::string(command));
  }
  // admit() uses a binary search, which needs this order, and unique() removes only neighbouring
  // duplicates, so the sort has to come first. A command that is both a default and an extra grant
  // ends up listed once.
  std::sort(granted_.begin(), granted_.end());
  granted_.erase(std::unique(granted_.begin(), granted_.end()), granted_.end());
  // Only the webview label is set. window_labels stays empty, so being inside the window "main"
  // does not admit a webview with another label.
  entry_.webview_labels = {"main"};
}

// A call must pass each test in turn: the command is granted, the page has the application's
// origin, and a label matches. A name that is not in the grant is refused, whether it is a known
// command or not.
bool PermissionAuthority::admit(std::string_view command, const fw::Caller& caller) const {
  if (!std::binary_search(granted_.begin(), granted_.end(), command)) return false;
  if (entry_.local_origin && !caller.is_app_origin()) return false;
  // Labels are compared whole and with case, without wildcards: "main" matches neither "Main" nor
  // "main2". An empty pattern list matches nothing.
  auto matches = [](const std::vector<std::string>& patterns, const std::string& label) {
    return std::find(patterns.begin(), patterns.end(), label) != patterns.end();
  };
  // Either label is enough, so adding an entry to window_labels would admit every webview in that
  // window, provided the other tests pass.
  return matches(entry_.webview_labels, caller.label) || matches(entry_.window_labels, caller.window_label);
}

// Built on the first call and kept until the program ends, so contexts can hold its address.
// Initialization of the local static is thread-safe.
const PermissionAuthority& permission_authority() {
  static const PermissionAuthority authority;
  return authority;
}

}  // namespace kel::manifest
