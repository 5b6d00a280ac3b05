/*
 * Trims WebKit's context menu to the entries that suit the place clicked and puts English or
 * Chinese labels on them. The handler copies the menu into a plain list, lets desktop_menu_keeps
 * decide per index what stays, then edits the live menu in one pass. One table of editing actions
 * serves both as the list of what editable content keeps and as the source of labels. The language
 * callback is borrowed by pointer, so it must stay alive as long as the handler can run.
 */
#include "context_menu.hpp"

#include <algorithm>
#include <optional>
#include <string>

namespace kel::fw::gtk {

namespace {

// What editable content keeps, with its labels; a spelling guess has none of its own.
struct EditingEntry {
  WebKitContextMenuAction action;
  const char* english;
  const char* chinese;
};
// A row here does two jobs: it makes the action stay in editable content and supplies its labels.
// Null labels keep the engine's own item, so a spelling guess still shows the guessed word.
constexpr EditingEntry kEditing[] = {
    {WEBKIT_CONTEXT_MENU_ACTION_CUT, "Cut", "剪切"},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY, "Copy", "复制"},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE, "Paste", "粘贴"},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, "Paste as Plain Text", "粘贴为纯文本"},
    {WEBKIT_CONTEXT_MENU_ACTION_DELETE, "Delete", "删除"},
    {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, "Select All", "全选"},
    {WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI, "Insert Emoji", "插入表情符号"},
    {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, nullptr, nullptr},
    {WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND, "No Guesses Found", "无拼写建议"},
    {WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING, "Ignore Spelling", "忽略拼写"},
    {WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, "Learn Spelling", "学习拼写"},
    {WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR, "Ignore Grammar", "忽略语法"},
};

const EditingEntry* editing_entry(WebKitContextMenuAction action) {
  auto found = std::find_if(std::begin(kEditing), std::end(kEditing), [action](const auto& e) { return e.action == action; });
  return found == std::end(kEditing) ? nullptr : found;
}

bool keeps(MenuPlace place, WebKitContextMenuAction action) {
  switch (place) {
    case MenuPlace::Editable:
      return editing_entry(action) != nullptr;
    case MenuPlace::Selection:
      return action == WEBKIT_CONTEXT_MENU_ACTION_COPY;
    case MenuPlace::Other:
      return false;
  }
  return false;
}

// Editable is tested first, so selected text inside a field gets the editing entries and not just
// Copy.
MenuPlace place_of(WebKitHitTestResult* hit) {
  if (hit && webkit_hit_test_result_context_is_editable(hit)) return MenuPlace::Editable;
  if (hit && webkit_hit_test_result_context_is_selection(hit)) return MenuPlace::Selection;
  return MenuPlace::Other;
}

// The same entry under our label, as usable as the engine's was.
WebKitContextMenuItem* relabelled(WebKitContextMenuItem* item, WebKitContextMenuAction action, std::string_view label) {
  WebKitContextMenuItem* fresh = webkit_context_menu_item_new_from_stock_action_with_label(action, std::string(label).c_str());
  GAction* was = webkit_context_menu_item_get_gaction(item);
  GAction* now = webkit_context_menu_item_get_gaction(fresh);
  if (was && G_IS_SIMPLE_ACTION(now)) g_simple_action_set_enabled(G_SIMPLE_ACTION(now), g_action_get_enabled(was));
  return fresh;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer data) {
  const auto& in_chinese = *static_cast<const std::function<bool()>*>(data);
  // Both vectors share one index per menu item. They are filled before any edit, because removing
  // items while walking the GList would pull nodes from under the loop.
  std::vector<WebKitContextMenuItem*> items;
  std::vector<MenuEntry> entries;
  for (GList* at = webkit_context_menu_get_items(menu); at; at = at->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(at->data);
    items.push_back(item);
    entries.push_back({bool(webkit_context_menu_item_is_separator(item)), webkit_context_menu_item_get_stock_action(item)});
  }
  const std::vector<bool> keep = desktop_menu_keeps(place_of(hit), entries);
  // Asked as the menu opens: the language may have changed since the last one.
  const MenuLanguage language = in_chinese && in_chinese() ? MenuLanguage::Chinese : MenuLanguage::English;
  // Counts the items kept so far, which is also the index of the current item, since dropped ones
  // before it are already gone. The new item goes in at that index and pushes the old one down,
  // and removing the old one restores the order.
  int position = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!keep[i]) {
      webkit_context_menu_remove(menu, items[i]);
      continue;
    }
    if (auto label = entries[i].separator ? std::nullopt : desktop_menu_label(entries[i].action, language)) {
      webkit_context_menu_insert(menu, relabelled(items[i], entries[i].action, *label), position);
      webkit_context_menu_remove(menu, items[i]);
    }
    ++position;
  }
  // TRUE: nothing to offer here, so no menu at all.
  return webkit_context_menu_get_n_items(menu) == 0;
}

}  // namespace

// A separator stays only between two kept entries, and a run of them shrinks to its first. For
// editable content, Back, separator, Cut, separator, separator, Paste, separator keeps indexes 2,
// 3 and 5.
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

std::optional<std::string_view> desktop_menu_label(WebKitContextMenuAction action, MenuLanguage language) {
  const EditingEntry* entry = editing_entry(action);
  const char* label = !entry ? nullptr : language == MenuLanguage::Chinese ? entry->chinese : entry->english;
  if (!label) return std::nullopt;
  return label;
}

void offer_desktop_menu(WebKitWebView* view, const std::function<bool()>& in_chinese) {
  // Only the address of in_chinese is stored, so a temporary passed here would dangle by the time
  // a menu opens.
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), const_cast<std::function<bool()>*>(&in_chinese));
}

}  // namespace kel::fw::gtk
