#pragma once
// The right-click menu of every page the program shows, its own and remote ones alike: what a
// desktop program offers there, not the web engine's browser menu. Back, Forward, Stop and Reload have no place in a program's window
// (Reload restarts the page and drops what the user typed), nor do the entries that open or
// download links and images. The entries it keeps carry labels of its own in the program's
// language: the engine's come from the system's translations, which need that language's system
// locale installed.
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace kel::fw::gtk {

// Where the user clicked: in editable content, on selected text elsewhere, or anywhere else.
enum class MenuPlace { Editable, Selection, Other };

struct MenuEntry {
  bool separator = false;
  WebKitContextMenuAction action = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
};

// Which entries stay, in order: text editing and spelling in editable content, copying on a
// selection, nothing elsewhere. A separator stays only between two entries that stay.
std::vector<bool> desktop_menu_keeps(MenuPlace place, const std::vector<MenuEntry>& entries);

enum class MenuLanguage { English, Chinese };

// The label of a kept entry in `language`; none for entries that are not kept, and for a spelling
// guess, whose label is the word it proposes.
std::optional<std::string_view> desktop_menu_label(WebKitContextMenuAction action, MenuLanguage language);

// Trims the view's right-click menus to those entries and labels them in the language
// `in_chinese` tells when a menu opens (English when it is empty); a menu left empty is not
// shown. `in_chinese` must outlive the view.
void offer_desktop_menu(WebKitWebView* view, const std::function<bool()>& in_chinese);

}  // namespace kel::fw::gtk
