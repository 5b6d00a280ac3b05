#include "context_menu.hpp"

#include <gtest/gtest.h>

namespace {

using kel::fw::gtk::desktop_menu_keeps;
using kel::fw::gtk::MenuEntry;
using kel::fw::gtk::MenuPlace;

constexpr MenuEntry kSeparator{true, WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION};
MenuEntry entry(WebKitContextMenuAction action) { return {false, action}; }

TEST(DesktopMenu, KeepsTextEditingWhereItBelongsAndNoBrowserEntries) {
  const std::vector<MenuEntry> browser = {
      entry(WEBKIT_CONTEXT_MENU_ACTION_GO_BACK), entry(WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD),
      entry(WEBKIT_CONTEXT_MENU_ACTION_STOP), entry(WEBKIT_CONTEXT_MENU_ACTION_RELOAD),
      kSeparator, entry(WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT)};
  const std::vector<MenuEntry> field = {
      entry(WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS), entry(WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING),
      entry(WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING), kSeparator,
      entry(WEBKIT_CONTEXT_MENU_ACTION_CUT), entry(WEBKIT_CONTEXT_MENU_ACTION_COPY),
      entry(WEBKIT_CONTEXT_MENU_ACTION_PASTE), entry(WEBKIT_CONTEXT_MENU_ACTION_DELETE), kSeparator,
      entry(WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL), kSeparator,
      entry(WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS), entry(WEBKIT_CONTEXT_MENU_ACTION_UNICODE), kSeparator,
      entry(WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT)};
  const std::vector<MenuEntry> selected_link = {
      entry(WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK), entry(WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW),
      entry(WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK), entry(WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD),
      kSeparator, entry(WEBKIT_CONTEXT_MENU_ACTION_COPY), kSeparator, entry(WEBKIT_CONTEXT_MENU_ACTION_GO_BACK),
      entry(WEBKIT_CONTEXT_MENU_ACTION_RELOAD)};
  const std::vector<MenuEntry> image = {
      entry(WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW), entry(WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK),
      entry(WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD), entry(WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD)};
  struct Case {
    const char* name;
    MenuPlace place;
    const std::vector<MenuEntry>& entries;
    std::vector<bool> keep;
  } cases[] = {
      {"page background", MenuPlace::Other, browser, {false, false, false, false, false, false}},
      {"image", MenuPlace::Other, image, {false, false, false, false}},
      {"text field", MenuPlace::Editable, field,
       {true, true, true, true, true, true, true, true, true, true, false, false, false, false, false}},
      {"selected text in a link", MenuPlace::Selection, selected_link,
       {false, false, false, false, false, true, false, false, false}},
      {"browser menu in a text field", MenuPlace::Editable, browser, {false, false, false, false, false, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_menu_keeps(c.place, c.entries), c.keep) << c.name;
}

TEST(DesktopMenu, SeparatorsOnlyBetweenKeptEntries) {
  const auto copy = entry(WEBKIT_CONTEXT_MENU_ACTION_COPY);
  const auto reload = entry(WEBKIT_CONTEXT_MENU_ACTION_RELOAD);
  const std::vector<MenuEntry> entries = {kSeparator, copy, kSeparator, reload, kSeparator, kSeparator,
                                          copy, kSeparator};
  EXPECT_EQ(desktop_menu_keeps(MenuPlace::Selection, entries),
            (std::vector<bool>{false, true, true, false, false, false, true, false}));
}

}  // namespace
