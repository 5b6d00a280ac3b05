// The tray on AppIndicator. It has no click events (the host shows the menu), so a double
// click never reaches the program; the menu's own entries do the work instead. A session
// without a tray host still starts: the indicator just stays unseen. Where the session has no
// StatusNotifier host, AppIndicator falls back to an XEmbed status icon, which loads the
// picture named by the indicator's icon itself: the icon is named by its file's full path.
#include <glib/gstdio.h>

#include <algorithm>
#include <libayatana-appindicator/app-indicator.h>

#include "gtk_app.hpp"
#include "tray_files.hpp"
#include "kelvanto/core/dynamic_library.hpp"

namespace kel::fw::gtk {

namespace {

// AppIndicator, with its menus over D-Bus, is opened when the first tray icon is made: loaded
// at start it delayed the window, and the tray is made after the window's page has started.
struct Indicator {
  decltype(&::app_indicator_new_with_path) new_with_path;
  decltype(&::app_indicator_set_icon_full) set_icon_full;
  decltype(&::app_indicator_set_menu) set_menu;
  decltype(&::app_indicator_set_status) set_status;
  decltype(&::app_indicator_set_title) set_title;
};

const Indicator* indicator_api() {
  return library_functions<Indicator>(KEL_APPINDICATOR_LIBRARY, [](void* l, Indicator& a) {
    return bind_symbol(l, a.new_with_path, "app_indicator_new_with_path") &&
           bind_symbol(l, a.set_icon_full, "app_indicator_set_icon_full") &&
           bind_symbol(l, a.set_menu, "app_indicator_set_menu") && bind_symbol(l, a.set_status, "app_indicator_set_status") &&
           bind_symbol(l, a.set_title, "app_indicator_set_title");
  });
}

}  // namespace

struct TrayRecord {
  GtkApp* app = nullptr;
  std::string id;
  AppIndicator* indicator = nullptr;
  std::function<void(const std::string&)> on_menu;
  std::string icon_dir;
  int icon_serial = 0;
  std::string tooltip;
  std::vector<MenuItem> menu;  // as last set

  std::string icon_path(int serial) const { return icon_dir + "/" + id + "-" + std::to_string(serial) + ".png"; }
  // The picture goes with the run.
  ~TrayRecord() {
    if (icon_serial > 0) g_unlink(icon_path(icon_serial).c_str());
    g_rmdir(icon_dir.c_str());
  }
};

namespace {

// Each icon gets a new file, so the host reloads it instead of keeping the old picture under the
// same name. Answers the file's path, which names the icon.
Result<std::string> write_icon(TrayRecord& t, const Icon& icon) {
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t(icon.width) * icon.height * 4) {
    return fail("the tray icon is not a whole RGBA image");
  }
  if (!own_icon_folder(t.icon_dir)) return fail("cannot use " + t.icon_dir + " for the tray icon: it is not a folder of this user's own");
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
                                                int(icon.height), int(icon.width) * 4);
  g_bytes_unref(bytes);
  std::string path = t.icon_path(t.icon_serial + 1);
  GError* error = nullptr;
  gboolean saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string text = error ? error->message : "cannot write the tray icon";
    if (error) g_error_free(error);
    return fail(text);
  }
  // The previous picture is no longer needed.
  if (t.icon_serial > 0) g_unlink(t.icon_path(t.icon_serial).c_str());
  ++t.icon_serial;
  return path;
}

void on_item_activate(GtkMenuItem* item, gpointer data) {
  auto* t = static_cast<TrayRecord*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "kelvanto-id"));
  if (id && t->on_menu) t->on_menu(id);
}

bool same_menu(const std::vector<MenuItem>& a, const std::vector<MenuItem>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const MenuItem& x, const MenuItem& y) {
    return x.id == y.id && x.text == y.text && x.enabled == y.enabled;
  });
}

void set_menu_of(TrayRecord& t, const std::vector<MenuItem>& items) {
  // The same entries again (the page repeats its language on every start): the host keeps the
  // menu it has rather than being sent a new one.
  if (t.indicator && !t.menu.empty() && same_menu(t.menu, items)) return;
  GtkWidget* menu = gtk_menu_new();
  for (const auto& entry : items) {
    GtkWidget* item = entry.id.empty() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(entry.text.c_str());
    if (!entry.id.empty()) {
      g_object_set_data_full(G_OBJECT(item), "kelvanto-id", g_strdup(entry.id.c_str()), g_free);
      gtk_widget_set_sensitive(item, entry.enabled);
      g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), &t);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  indicator_api()->set_menu(t.indicator, GTK_MENU(menu));
  t.menu = items;
}

class GTray : public Tray {
 public:
  GTray(GtkApp& app, std::shared_ptr<TrayRecord> t) : app_(app), t_(std::move(t)) {}
  std::string id() const override { return t_->id; }
  Status set_icon(const Icon& icon, bool) override {
    return app_.on_main([&]() -> Status {
      auto path = write_icon(*t_, icon);
      if (!path) return tl::unexpected(path.error());
      indicator_api()->set_icon_full(t_->indicator, path->c_str(), t_->tooltip.c_str());
      return {};
    });
  }
  Status set_tooltip(const std::string& tooltip) override {
    return app_.on_main([&]() -> Status {
      // AppIndicator has no tooltip; its title is what hosts show instead.
      t_->tooltip = tooltip;
      indicator_api()->set_title(t_->indicator, tooltip.c_str());
      return {};
    });
  }
  Status set_menu(std::vector<MenuItem> menu) override {
    return app_.on_main([&]() -> Status {
      set_menu_of(*t_, menu);
      return {};
    });
  }

 private:
  GtkApp& app_;
  std::shared_ptr<TrayRecord> t_;
};

}  // namespace

Result<std::shared_ptr<TrayRecord>> make_tray(GtkApp& app, TraySpec spec) {
  const Indicator* indicator = indicator_api();
  if (!indicator) return fail("the tray icon " + spec.id + " could not be created: " + KEL_APPINDICATOR_LIBRARY + " is missing");
  auto t = std::make_shared<TrayRecord>();
  t->app = &app;
  t->id = spec.id;
  t->on_menu = std::move(spec.on_menu);
  t->tooltip = spec.tooltip;
  t->icon_dir = std::string(g_get_user_runtime_dir()) + "/" + app.config().identifier + "/tray";
  sweep_stale_tray_icons(t->icon_dir, t->id);
  // A picture that cannot be used leaves the host's generic icon; the tray still works.
  auto path = write_icon(*t, spec.icon);
  t->indicator = indicator->new_with_path(spec.id.c_str(), path ? path->c_str() : "application-x-executable",
                                             APP_INDICATOR_CATEGORY_APPLICATION_STATUS, t->icon_dir.c_str());
  if (!t->indicator) return fail("the tray icon " + spec.id + " could not be created");
  indicator->set_title(t->indicator, spec.tooltip.c_str());
  set_menu_of(*t, spec.menu);
  indicator->set_status(t->indicator, APP_INDICATOR_STATUS_ACTIVE);
  return t;
}

std::shared_ptr<Tray> tray_handle(GtkApp& app, std::shared_ptr<TrayRecord> record) {
  return std::make_shared<GTray>(app, std::move(record));
}

Result<std::shared_ptr<Tray>> GtkApp::create_tray(TraySpec spec) {
  return on_main([this, &spec]() -> Result<std::shared_ptr<Tray>> {
    if (trays_.count(spec.id)) return fail("a tray icon " + spec.id + " already exists");
    auto record = make_tray(*this, std::move(spec));
    if (!record) return tl::unexpected(record.error());
    trays_[(*record)->id] = *record;
    return tray_handle(*this, *record);
  });
}

std::shared_ptr<Tray> GtkApp::tray(std::string_view id) {
  return on_main([this, id]() -> std::shared_ptr<Tray> {
    auto it = trays_.find(id);
    return it == trays_.end() ? nullptr : tray_handle(*this, it->second);
  });
}

}  // namespace kel::fw::gtk
