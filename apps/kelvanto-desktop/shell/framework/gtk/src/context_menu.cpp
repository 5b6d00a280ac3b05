#include "context_menu.hpp"

#include <algorithm>
#include <optional>

namespace kel::fw::gtk {

namespace {

bool keeps(MenuPlace place, WebKitContextMenuAction action) {
  static constexpr WebKitContextMenuAction kEditing[] = {
      WEBKIT_CONTEXT_MENU_ACTION_CUT,
      WEBKIT_CONTEXT_MENU_ACTION_COPY,
      WEBKIT_CONTEXT_MENU_ACTION_PASTE,
      WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
      WEBKIT_CONTEXT_MENU_ACTION_DELETE,
      WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
      WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
      WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
      WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND,
      WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
      WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING,
      WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR,
  };
  switch (place) {
    case MenuPlace::Editable:
      return std::find(std::begin(kEditing), std::end(kEditing), action) != std::end(kEditing);
    case MenuPlace::Selection:
      return action == WEBKIT_CONTEXT_MENU_ACTION_COPY;
    case MenuPlace::Other:
      return false;
  }
  return false;
}

MenuPlace place_of(WebKitHitTestResult* hit) {
  if (hit && webkit_hit_test_result_context_is_editable(hit)) return MenuPlace::Editable;
  if (hit && webkit_hit_test_result_context_is_selection(hit)) return MenuPlace::Selection;
  return MenuPlace::Other;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  std::vector<WebKitContextMenuItem*> items;
  std::vector<MenuEntry> entries;
  for (GList* at = webkit_context_menu_get_items(menu); at; at = at->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(at->data);
    items.push_back(item);
    entries.push_back({bool(webkit_context_menu_item_is_separator(item)), webkit_context_menu_item_get_stock_action(item)});
  }
  const std::vector<bool> keep = desktop_menu_keeps(place_of(hit), entries);
  for (std::size_t i = 0; i < items.size(); ++i)
    if (!keep[i]) webkit_context_menu_remove(menu, items[i]);
  // TRUE: nothing to offer here, so no menu at all.
  return webkit_context_menu_get_n_items(menu) == 0;
}

}  // namespace

std::vector<bool> desktop_menu_keeps(MenuPlace place, const std::vector<MenuEntry>& entries) {
  std::vector<bool> keep(entries.size(), false);
  bool entry_before = false;
  std::optional<std::size_t> separator;  // the one waiting for an entry after it
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].separator) {
      if (entry_before && !separator) separator = i;
    } else if (keeps(place, entries[i].action)) {
      keep[i] = true;
      if (separator) keep[*separator] = true;
      separator.reset();
      entry_before = true;
    }
  }
  return keep;
}

void offer_desktop_menu(WebKitWebView* view) { g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr); }

}  // namespace kel::fw::gtk
