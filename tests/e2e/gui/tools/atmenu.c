/* Prints the labels of the entries of the menu that is open, one a line, as the accessibility
 * bus shows them to the user's screen reader: what the menu says, not what the program meant it
 * to say; a tab and "disabled" follow the label of an entry that cannot be chosen now. A menu
 * popped up over a web view is not among the program's windows there, so the menu is found
 * through the entry a Down key press selects; separators are left out. Prints
 * "none" and ends with 1 when no entry is selected within the time. Given a label, it then
 * chooses the entry of that label, and ends with 1 when there is none.
 * usage: atmenu [LABEL] (with the program's accessibility bridge on, in the same session bus) */
#include <atspi/atspi.h>
#include <stdio.h>

static int found = 0;
static const char* choose = NULL;
static int chosen = 0;

static void print_entries(AtspiAccessible* menu) {
  gint count = atspi_accessible_get_child_count(menu, NULL);
  for (gint i = 0; i < count; i++) {
    AtspiAccessible* entry = atspi_accessible_get_child_at_index(menu, i, NULL);
    if (!entry) continue;
    if (atspi_accessible_get_role(entry, NULL) != ATSPI_ROLE_SEPARATOR) {
      gchar* name = atspi_accessible_get_name(entry, NULL);
      AtspiStateSet* states = atspi_accessible_get_state_set(entry);
      if (name) printf("%s%s\n", name, atspi_state_set_contains(states, ATSPI_STATE_SENSITIVE) ? "" : "\tdisabled");
      if (name && choose && !chosen && g_strcmp0(name, choose) == 0) {
        AtspiAction* action = atspi_accessible_get_action_iface(entry);
        chosen = action && atspi_action_do_action(action, 0, NULL);
        if (action) g_object_unref(action);
      }
      g_object_unref(states);
      g_free(name);
    }
    g_object_unref(entry);
  }
}

static void on_event(AtspiEvent* event, void* data) {
  (void)data;
  if (found || !event->source || !event->detail1) return;
  if (atspi_accessible_get_role(event->source, NULL) != ATSPI_ROLE_MENU_ITEM) return;
  AtspiAccessible* menu = atspi_accessible_get_parent(event->source, NULL);
  if (!menu) return;
  found = 1;
  print_entries(menu);
  g_object_unref(menu);
  atspi_event_quit();
}

/* The program hears of this listener from the registry some time after it is registered, and
 * says nothing of the menu until then: the key goes again until an entry's event has come (a
 * further Down only moves within the open menu). Each press has reached the display before the
 * next one is considered, and before this ends, so none lands after the menu has closed. */
static gboolean press_down(gpointer data) {
  (void)data;
  if (found) return G_SOURCE_REMOVE;
  g_spawn_command_line_sync("xdotool key Down", NULL, NULL, NULL, NULL);
  return G_SOURCE_CONTINUE;
}

static gboolean give_up(gpointer data) {
  (void)data;
  atspi_event_quit();
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  if (argc > 1) choose = argv[1];
  if (atspi_init() != 0) {
    fprintf(stderr, "atmenu: no accessibility bus\n");
    return 2;
  }
  AtspiEventListener* listener = atspi_event_listener_new(on_event, NULL, NULL);
  atspi_event_listener_register(listener, "object:state-changed:focused", NULL);
  atspi_event_listener_register(listener, "object:state-changed:selected", NULL);
  g_timeout_add(400, press_down, NULL);
  g_timeout_add(8000, give_up, NULL);
  atspi_event_main();
  g_object_unref(listener);
  if (!found) puts("none");
  return found && (!choose || chosen) ? 0 : 1;
}
