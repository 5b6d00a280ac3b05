#pragma once
// The right-click menu of every page the program shows, its own and remote ones alike: what a
// desktop program offers there, not the web engine's browser menu. Back, Forward, Stop and Reload have no place in a program's window
// (Reload restarts the page and drops what the user typed), nor do the entries that open or
// download links and images.
#include <webkit2/webkit2.h>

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

// Trims the view's right-click menus to those entries; a menu left empty is not shown.
void offer_desktop_menu(WebKitWebView* view);

}  // namespace kel::fw::gtk
