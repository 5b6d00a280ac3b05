/*
 * Checks which context menu entries are kept and what they are called, using plain lists of
 * actions without opening a window. The first two tests pass a place and a list to
 * desktop_menu_keeps and compare its answer, one flag per entry in the same order. The label test
 * compares desktop_menu_label with fixed texts, then uses desktop_menu_keeps to find which actions
 * need a label in both languages.
 */
#include "context_menu.hpp"

#include <gtest/gtest.h>

namespace {

using kel::fw::gtk::desktop_menu_keeps;
using kel::fw::gtk::desktop_menu_label;
using kel::fw::gtk::MenuEntry;
using kel::fw::gtk::MenuLanguage;
using kel::fw::gtk::MenuPlace;

// The first member marks a separator; entry() sets it to false, so the two differ by that flag and
// not by the action alone.
constexpr MenuEntry kSeparator{true, WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION};
MenuEntry entry(WebKitContextMenuAction action) { return {false, action}; }

TEST(DesktopMenu, KeepsTextEditingWhereItBelongsAndNoBrowserEntries) {
  const std::vector<MenuEntry> browser = {
      entry(WEBKIT_CONTEXT_MENU_ACTION_GO_BACK), entry(WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD),
      entry(WEBKIT_CONTEXT_MENU_ACTION_STOP), entry(WEBKIT_CONTEXT_MENU_ACTION_RELOAD),
      kSeparator, entry(WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT)};
  // The first ten entries are expected to stay, up to Select All. The separator after it goes
  // because nothing kept follows, although entries that are dropped do.
  const std::vector<MenuEntry> field = {
      entry(WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS), entry(WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING),
      entry(WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING), kSeparator,
      entry(WEBKIT_CONTEXT_MENU_ACTION_CUT), entry(WEBKIT_CONTEXT_MENU_ACTION_COPY),
      entry(WEBKIT_CONTEXT_MENU_ACTION_PASTE), entry(WEBKIT_CONTEXT_MENU_ACTION_DELETE), kSeparator,
      entry(WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL), kSeparator,
      entry(WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS), entry(WEBKIT_CONTEXT_MENU_ACTION_UNICODE), kSeparator,
      entry(WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT)};
  // Only Copy, at index 5, stays. The separators on either side of it go too, since neither has a
  // kept entry on its far side.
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
    // A reference, so the lists above must outlive the table; the expected flags are held by
    // value.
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
  // Comparing whole vectors also checks their length, so an answer with a flag missing or extra
  // fails.
  for (const auto& c : cases) EXPECT_EQ(desktop_menu_keeps(c.place, c.entries), c.keep) << c.name;
}

TEST(DesktopMenu, SeparatorsOnlyBetweenKeptEntries) {
  const auto copy = entry(WEBKIT_CONTEXT_MENU_ACTION_COPY);
  const auto reload = entry(WEBKIT_CONTEXT_MENU_ACTION_RELOAD);
  // The leading and trailing separators go. Dropping reload at index 3 leaves three separators, at
  // 2, 4 and 5, between the two copies; only the first of them stays, so no two end up side by
  // side.
  const std::vector<MenuEntry> entries = {kSeparator, copy, kSeparator, reload, kSeparator, kSeparator,
                                          copy, kSeparator};
  EXPECT_EQ(desktop_menu_keeps(MenuPlace::Selection, entries),
            (std::vector<bool>{false, true, true, false, false, false, true, false}));
}

// The engine's labels are its translations, English wherever the system lacks the language's
// locale: every kept entry carries its own label in both languages.
TEST(DesktopMenu, LabelsKeptEntriesInTheProgramsLanguage) {
  using O = std::optional<std::string_view>;
  const struct {
    WebKitContextMenuAction action;
    // An empty optional expects that no label is given, which is different from an empty text.
    O english;
    O chinese;
  } cases[] = {
      {WEBKIT_CONTEXT_MENU_ACTION_CUT, "Cut", "剪切"},
      {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, "Select All", "全选"},
      // The proposed word is its own label.
      {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, std::nullopt, std::nullopt},
      // Entries that are never kept need none.
      {WEBKIT_CONTEXT_MENU_ACTION_RELOAD, std::nullopt, std::nullopt},
      {WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, std::nullopt, std::nullopt},
      {WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, std::nullopt, std::nullopt},
      {WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desktop_menu_label(c.action, MenuLanguage::English), c.english) << c.action;
    EXPECT_EQ(desktop_menu_label(c.action, MenuLanguage::Chinese), c.chinese) << c.action;
  }
  // Whatever a field keeps, other than a guess, has both labels, and they differ.
  for (int action = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION + 1; action < WEBKIT_CONTEXT_MENU_ACTION_CUSTOM; ++action) {
    const auto a = static_cast<WebKitContextMenuAction>(action);
    // A list of one entry makes flag 0 the decision on this action alone. Guesses are skipped
    // because they are kept yet have no label, as the table above expects.
    if (a == WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS || !desktop_menu_keeps(MenuPlace::Editable, {entry(a)})[0]) continue;
    const auto english = desktop_menu_label(a, MenuLanguage::English);
    const auto chinese = desktop_menu_label(a, MenuLanguage::Chinese);
    // The order matters: both optionals are tested before they are dereferenced, so a missing
    // label is reported as a failure with its action number and the loop goes on.
    EXPECT_TRUE(english && chinese && *english != *chinese) << action;
  }
}

}  // namespace
